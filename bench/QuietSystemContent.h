#pragma once

// System content whose service never has anything new: what a benchmark of the library's pages needs beside the
// library itself.

#include "app/library/SystemContentController.h"
#include "app/library/SystemContentRepository.h"
#include "domain/library/SystemContentBatch.h"
#include "domain/library/SystemContentFixtures.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

inline std::unique_ptr<SystemContentController> quietSystemContent(const QString& folder)
{
    const SystemRoleSnapshot snapshot = SystemContentFixtures::validSnapshot(1);
    return std::make_unique<SystemContentController>(
        std::make_unique<SystemContentRepository>(
            folder, snapshot,
            [](std::optional<qint64>, CancellationToken) -> QCoro::Task<std::optional<SystemContentBatch>> {
                co_return std::nullopt;
            },
            [] { return QDateTime::currentDateTimeUtc(); }, [] { return 0.0; }),
        snapshot);
}
