#include "domain/core/TextCharacters.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

namespace {

// No character below U+0300 composes with another one or has a composed form of its own.
bool isPlainlyComposed(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar unit) { return unit.unicode() < 0x300; });
}

// Whether a character always begins a character of its own, whatever comes before it: below U+0300 none extends,
// joins or composes with the one before, except a line feed (CR LF is one character) and the two pictographs an
// emoji joiner may join (U+00A9, U+00AE).
bool alwaysBegins(QChar unit)
{
    const char16_t u = unit.unicode();
    return u < 0x300 && u != u'\n' && u != 0xA9 && u != 0xAE;
}

// Where two texts may differ: the part of each between a common start and a common end, both cut where a character
// begins whatever precedes it, so that each text's characters are those of its common start, its part and its common
// end. Gives the length of the common start and of the common end.
std::pair<qsizetype, qsizetype> commonEnds(QStringView a, QStringView b)
{
    const qsizetype shorter = std::min(a.size(), b.size());
    qsizetype prefix = 0;
    while (prefix < shorter && a[prefix] == b[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    qsizetype start = prefix;
    while (start > 0 && (start == prefix || !alwaysBegins(a[start])))
        --start;
    qsizetype kept = suffix;
    while (kept > 0 && !alwaysBegins(a[a.size() - kept]))
        --kept;
    return {start, kept};
}

} // namespace

namespace TextCharacters {

QList<QStringView> split(QStringView text)
{
    QList<QStringView> characters;
    if (text.isEmpty())
        return characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), text.size());
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end > start; end = finder.toNextBoundary()) {
        characters.append(text.sliced(start, end - start));
        start = end;
    }
    return characters;
}

qsizetype count(QStringView text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), text.size());
    qsizetype characters = 0;
    while (finder.toNextBoundary() > 0)
        ++characters;
    return characters;
}

bool isComposedCharacter(QStringView character)
{
    constexpr qsizetype longestComposedCharacter = 32;
    if ((character.size() == 1 && character[0].unicode() < 0x300) || character.size() > longestComposedCharacter)
        return true; // Latin-1 is composed already
    // One code point without a canonical decomposition is its own composed form: most of CJK text, at a fraction
    // of the normalizer's cost.
    const bool pair = character.size() == 2 && character[0].isHighSurrogate() && character[1].isLowSurrogate();
    if (character.size() == 1 || pair) {
        const char32_t scalar = pair ? QChar::surrogateToUcs4(character[0], character[1]) : character[0].unicode();
        return QChar::decompositionTag(scalar) != QChar::Canonical;
    }
    return false;
}

QString composedCharacter(QStringView character)
{
    if (isComposedCharacter(character))
        return character.toString();
    return character.toString().normalized(QString::NormalizationForm_C);
}

QString composed(QStringView text)
{
    if (isPlainlyComposed(text))
        return text.toString();
    QString result;
    result.reserve(text.size());
    for (const QStringView character : split(text))
        result += composedCharacter(character);
    return result;
}

bool equivalent(QStringView a, QStringView b)
{
    if (a == b)
        return true;
    // Only the differing parts need composing: one keystroke in a long text costs a few characters, not the text.
    const auto [start, kept] = commonEnds(a, b);
    a = a.sliced(start, a.size() - kept - start);
    b = b.sliced(start, b.size() - kept - start);
    if (isPlainlyComposed(a) && isPlainlyComposed(b))
        return false;
    return composed(a) == composed(b);
}

bool equivalentIgnoringCase(QStringView a, QStringView b)
{
    if (a.compare(b, Qt::CaseInsensitive) == 0)
        return true;
    // Folding can take a letter out of its composed form (J with caron has no capital of its own), so the folded
    // text is composed once more.
    const auto caseless = [](QStringView text) { return composed(composed(text).toCaseFolded()); };
    return caseless(a) == caseless(b);
}

qsizetype recount(QStringView before, qsizetype counted, QStringView after)
{
    if (before == after)
        return counted;
    const auto [start, kept] = commonEnds(before, after);
    return counted - count(before.sliced(start, before.size() - kept - start)) +
           count(after.sliced(start, after.size() - kept - start));
}

char32_t firstScalar(QStringView character)
{
    if (character.isEmpty())
        return 0;
    if (character.size() > 1 && character[0].isHighSurrogate() && character[1].isLowSurrogate())
        return QChar::surrogateToUcs4(character[0], character[1]);
    return character[0].unicode();
}

qint64 utf8Length(QStringView text)
{
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

} // namespace TextCharacters
