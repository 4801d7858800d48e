/*
 * Walks UTF-16 text one code point at a time and counts those whose Unicode category is not
 * punctuation, so a symbol such as "+" counts.
 */
#include "domain/dictation/InputCharacterCounter.h"

#include <QChar>

namespace {

bool isPunctuation(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

qint64 InputCharacterCounter::count(QStringView text)
{
    qint64 counted = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t scalar = text.at(i).unicode();
        // The bounds test must come before at(i + 1), since a high surrogate may be the last unit.
        if (QChar::isHighSurrogate(scalar) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (!isPunctuation(scalar))
            ++counted;
    }
    return counted;
}
