#pragma once

#include "domain/core/Cancellation.h"
#include "domain/library/CorrectionEntry.h"

#include <QList>
#include <QString>

// What dictated text goes through before it is delivered, with the settings and rules as they stood when it began.
// Plain values only, so that it may run on any thread while the rules it was made from change.
struct TextPostProcessing
{
    bool lightFormatting = false;
    QList<CorrectionEntry> corrections;
    QList<CorrectionEntry> roleReplacements;

    // The light formatting when asked for, then the user's corrections, then the role's rules. The rules are held to
    // the corrections' bound: past it, the text is given as the corrections left it. Throws CancellationError soon
    // after `cancellation` is cancelled: a long chain of corrections would otherwise run on to its end.
    QString apply(QString text, const CancellationToken& cancellation = CancellationToken()) const;
};
