#pragma once

#include <QList>
#include <QString>

#include <optional>

// Which recognition path is tried first, or used alone.
enum class RecognitionStrategy {
    onlineFirst,
    localFirst,
    onlineOnly,
    localOnly,
};

// The raw value is the case name; matching is case-sensitive.
std::optional<RecognitionStrategy> recognitionStrategyFromRawValue(const QString& text);
QString rawValue(RecognitionStrategy value);
// Every case, in declaration order.
const QList<RecognitionStrategy>& allRecognitionStrategies();
