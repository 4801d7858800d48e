#include "domain/library/ReplacementRuleParser.h"

#include "domain/core/TextCharacters.h"

#include <QSet>

#include <array>
#include <optional>
#include <utility>

using namespace Qt::Literals::StringLiterals;

// Markers (bars, fences, separators, quotes) are single code units or ASCII and are found as such.

namespace {

constexpr qsizetype maximumRules = 200;
constexpr qsizetype maximumLength = 80; // characters, of either side

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// White space of a rule: the space separators (U+3000 among them) and the tab.
bool isWhiteSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmedWhiteSpace(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isWhiteSpace(text[start]))
        ++start;
    while (end > start && isWhiteSpace(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

// Trims a side of a rule and takes off one pair of enclosing quotes.
QStringView cleaned(QStringView side)
{
    static constexpr std::array<std::pair<char16_t, char16_t>, 4> quotes{{
        {u'“', u'”'},
        {u'"', u'"'},
        {u'‘', u'’'},
        {u'\'', u'\''},
    }};
    side = trimmedWhiteSpace(side);
    if (TextCharacters::count(side) < 2)
        return side;
    for (const auto& [opening, closing] : quotes) {
        if (side.front() == opening && side.back() == closing)
            return trimmedWhiteSpace(side.sliced(1, side.size() - 2));
    }
    return side;
}

bool isOnlyTableSeparator(QStringView side)
{
    for (const QChar c : side) {
        if (c != u'-' && c != u':')
            return false;
    }
    return true;
}

// The heard text and the replacement a line states, before they are checked.
std::optional<std::pair<QStringView, QStringView>> sidesOf(QStringView line)
{
    if (line.startsWith(u'|') && line.endsWith(u'|')) {
        const QStringView inner = line.size() >= 2 ? line.sliced(1, line.size() - 2) : QStringView();
        const qsizetype bar = inner.indexOf(u'|');
        if (bar < 0 || inner.indexOf(u'|', bar + 1) >= 0)
            return std::nullopt; // a table of two columns only
        return std::pair{inner.first(bar), inner.sliced(bar + 1)};
    }
    if (line.startsWith(u"- "))
        line = line.sliced(2);
    for (const QStringView separator : {u"=>", u"→", u"->"}) {
        const qsizetype at = line.indexOf(separator);
        if (at >= 0)
            return std::pair{line.first(at), line.sliced(at + separator.size())};
    }
    return std::nullopt;
}

} // namespace

namespace ReplacementRuleParser {

QList<CorrectionEntry> parse(const QString& text)
{
    QList<CorrectionEntry> rules;
    QSet<QString> heardTexts; // composed, so that canonically equivalent texts are the same
    bool inCodeFence = false;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= text.size() && rules.size() < maximumRules; ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        const QStringView line = trimmedWhiteSpace(QStringView(text).sliced(lineStart, i - lineStart));
        lineStart = i + 1;

        if (line.startsWith(u"```")) {
            inCodeFence = !inCodeFence;
            continue;
        }
        if (inCodeFence || line.isEmpty() || line.startsWith(u'#') || line.startsWith(u'>') || line.startsWith(u"<!--"))
            continue;
        const auto sides = sidesOf(line);
        if (!sides)
            continue;

        const QStringView heard = cleaned(sides->first);
        const QStringView replacement = cleaned(sides->second);
        if (heard.isEmpty() || replacement.isEmpty() || TextCharacters::count(heard) > maximumLength ||
            TextCharacters::count(replacement) > maximumLength)
            continue;
        const QString composedHeard = TextCharacters::composed(heard);
        if (composedHeard == TextCharacters::composed(replacement) || heard == u"替换前" || replacement == u"替换后" ||
            isOnlyTableSeparator(heard) || isOnlyTableSeparator(replacement))
            continue;
        if (heardTexts.contains(composedHeard))
            continue;
        heardTexts.insert(composedHeard);
        rules.append(CorrectionEntry{.heard = heard.toString(), .replacement = replacement.toString()});
    }
    return rules;
}

} // namespace ReplacementRuleParser
