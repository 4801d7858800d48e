#include "domain/core/TextCharacters.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// No character below U+0300 composes with another one or has a composed form of its own.
bool isPlainlyComposed(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar unit) { return unit.unicode() < 0x300; });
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

QString composedCharacter(QStringView character)
{
    constexpr qsizetype longestComposedCharacter = 32;
    if ((character.size() == 1 && character[0].unicode() < 0x300) || character.size() > longestComposedCharacter)
        return character.toString(); // Latin-1 is composed already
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
    if (isPlainlyComposed(a) && isPlainlyComposed(b))
        return false;
    return composed(a) == composed(b);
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
