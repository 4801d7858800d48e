#pragma once

#include <QSet>
#include <QString>

// The light clean-up of spoken Chinese: filler words, stuttered repetitions, doubled commas, spaces between Chinese
// characters and the punctuation at the end.
class LightSpeechFormatter
{
public:
    LightSpeechFormatter() = delete;

    // A text made only of fillers comes back as spoken (trimmed).
    static QString format(const QString& text);

private:
    // Collapses a unit of 1 to 6 Chinese characters repeated at once, at most three rounds deep.
    static QString removeRepeatedSpeech(const QString& text);

    // Doublings that are proper Chinese and stay.
    static const QSet<QString>& preservedReduplications();
    // Single characters whose immediate repetition is a stutter.
    static const QSet<QString>& repeatedSpeechTokens();
};
