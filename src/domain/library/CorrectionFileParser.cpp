#include "domain/library/CorrectionFileParser.h"

namespace {

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringView withoutQuotes(QStringView side)
{
    const auto isQuote = [](QChar c) { return c == u'"' || c == u'\''; };
    while (!side.isEmpty() && isQuote(side.front()))
        side = side.sliced(1);
    while (!side.isEmpty() && isQuote(side.back()))
        side.chop(1);
    return side;
}

} // namespace

namespace CorrectionFileParser {

QList<Rule> parse(QStringView text)
{
    // The order decides, not the position: in "a,b→c" the arrow splits.
    static constexpr QStringView separators[] = {u"\t", u"→", u"=>", u"->", u",", u"，", u"|"};
    QList<Rule> rules;
    qsizetype lineStart = 0;
    qsizetype lineNumber = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        // Every break ends a line, so CR LF leaves an empty one between them.
        const QStringView line = text.sliced(lineStart, i - lineStart).trimmed();
        const bool first = lineNumber == 0;
        lineStart = i + 1;
        ++lineNumber;

        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Only the very first line can be a header: after a blank or comment line it is a rule.
        if (first && (line.contains(u"错误") || line.contains(u"heard", Qt::CaseInsensitive)))
            continue;
        for (const QStringView separator : separators) {
            const qsizetype at = line.indexOf(separator);
            if (at < 0)
                continue;
            const QStringView heard = withoutQuotes(line.first(at).trimmed());
            const QStringView replacement = withoutQuotes(line.sliced(at + separator.size()).trimmed());
            if (!heard.isEmpty() && !replacement.isEmpty())
                rules.append(Rule{heard.toString(), replacement.toString()});
            break;
        }
    }
    return rules;
}

} // namespace CorrectionFileParser
