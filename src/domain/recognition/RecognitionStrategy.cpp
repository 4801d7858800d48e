/*
 * Maps recognition strategies to and from their text, which is how AppSettings stores them.
 * Reading has no table of its own: it walks the list of cases and compares each one's rawValue, so
 * a new case has to go into the enumeration, the switch and the list.
 */
#include "domain/recognition/RecognitionStrategy.h"

std::optional<RecognitionStrategy> recognitionStrategyFromRawValue(const QString& text)
{
    for (RecognitionStrategy value : allRecognitionStrategies()) {
        if (rawValue(value) == text)
            return value;
    }
    return std::nullopt;
}

QString rawValue(RecognitionStrategy value)
{
    switch (value) {
    case RecognitionStrategy::onlineFirst:
        return QStringLiteral("onlineFirst");
    case RecognitionStrategy::localFirst:
        return QStringLiteral("localFirst");
    case RecognitionStrategy::onlineOnly:
        return QStringLiteral("onlineOnly");
    case RecognitionStrategy::localOnly:
        return QStringLiteral("localOnly");
    }
    // Only reached through a value cast from outside the enumeration.
    return {};
}

const QList<RecognitionStrategy>& allRecognitionStrategies()
{
    // A case left out here could still be written by rawValue but never read back.
    static const QList<RecognitionStrategy> cases{RecognitionStrategy::onlineFirst, RecognitionStrategy::localFirst,
                                                  RecognitionStrategy::onlineOnly, RecognitionStrategy::localOnly};
    return cases;
}
