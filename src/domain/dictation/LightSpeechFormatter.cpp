#include "domain/dictation/LightSpeechFormatter.h"

#include "domain/dictation/OutputTextNormalizer.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

// Notes on the expressions, all matched by PCRE2:
// - white space is the Unicode White_Space set written out: PCRE2's `\s` is ASCII only, and with Unicode properties
//   it still leaves out U+0085;
// - the end is `\z`: `$` would also match before a final line feed (the separators cover line breaks anyway);
// - a run of filler characters is a repeated class, not a repeated group of alternatives: the JIT keeps a frame per
//   repetition of a group and gives up without a word on long runs, while a class repeats in place;
// - a repetition is found as a unit and one copy, the further copies counted by hand, for the same reason.

namespace {

const QString whiteSpace = u"\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
                           "\\x{202F}\\x{205F}\\x{3000}"_s;
const QString separator = u"[，。！？、,"_s + whiteSpace + u"]"_s;
const QString chineseCharacter = u"[\\x{4E00}-\\x{9FFF}]"_s;

QRegularExpression compiled(const QString& pattern)
{
    QRegularExpression expression(pattern);
    expression.optimize();
    Q_ASSERT(expression.isValid());
    return expression;
}

// A filler word after a separator or at the start; the separator stays (capture 1).
const QRegularExpression& fillerWord()
{
    static const QRegularExpression expression =
        compiled(u"(^|"_s + separator + u")(嗯+|呃+|额+|啊+|哦+|那个|就是说)(?="_s + separator + u"|\\z)"_s);
    return expression;
}

const QRegularExpression& fillerRun()
{
    static const QRegularExpression expression =
        compiled(u"(^|"_s + separator + u")[嗯呃额啊哦]+(?="_s + separator + u"|\\z)"_s);
    return expression;
}

// A unit and one copy of it; the longest unit that repeats wins, as the unit is greedy.
const QRegularExpression& repeatedUnit()
{
    static const QRegularExpression expression = compiled(u"("_s + chineseCharacter + u"{1,6})\\1"_s);
    return expression;
}

const QRegularExpression& commaRun()
{
    static const QRegularExpression expression = compiled(u"[，、,]{2,}"_s);
    return expression;
}

const QRegularExpression& leadingSeparators()
{
    static const QRegularExpression expression = compiled(u"^[，、,"_s + whiteSpace + u"]+"_s);
    return expression;
}

const QRegularExpression& spaceBetweenChineseCharacters()
{
    static const QRegularExpression expression =
        compiled(u"(?<="_s + chineseCharacter + u")["_s + whiteSpace + u"]+(?="_s + chineseCharacter + u")"_s);
    return expression;
}

// PCRE2 refuses to match text with unpaired surrogates; here they stand for U+FFFD, as they would in text decoded
// from UTF-8.
QString withoutUnpairedSurrogates(const QString& text)
{
    QString repaired = text;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            repaired[i] = QChar::ReplacementCharacter;
    }
    return repaired;
}

} // namespace

QString LightSpeechFormatter::format(const QString& text)
{
    const QString trimmed = withoutUnpairedSurrogates(text).trimmed();

    QString result = trimmed;
    for (int round = 0; round < 4; ++round) {
        const QString before = result;
        result.replace(fillerWord(), u"\\1"_s);
        result.replace(fillerRun(), u"\\1"_s);
        if (result == before)
            break;
    }

    result = removeRepeatedSpeech(result);

    result.replace(commaRun(), u"，"_s);
    result.remove(leadingSeparators());
    result.remove(spaceBetweenChineseCharacters());
    result = result.trimmed();

    if (result.isEmpty())
        return trimmed;
    return OutputTextNormalizer::removeTerminalPunctuationExceptQuestion(result);
}

QString LightSpeechFormatter::removeRepeatedSpeech(const QString& text)
{
    QString current = text;
    for (int round = 0; round < 3; ++round) {
        QString collapsed;
        qsizetype copiedUpTo = 0;
        bool matched = false;
        // The text is valid UTF-16 (see withoutUnpairedSurrogates): checking it again at every match would cost
        // a pass over the rest of the text each time.
        QRegularExpression::MatchOptions options = QRegularExpression::NoMatchOption;
        for (qsizetype offset = 0;;) {
            const QRegularExpressionMatch match =
                repeatedUnit().match(current, offset, QRegularExpression::NormalMatch, options);
            options = QRegularExpression::DontCheckSubjectStringMatchOption;
            if (!match.hasMatch())
                break;
            matched = true;
            const QStringView unit = match.capturedView(1);
            qsizetype end = match.capturedEnd(0);
            while (QStringView(current).sliced(end).startsWith(unit))
                end += unit.size();
            const qsizetype start = match.capturedStart(0);
            const QStringView whole = QStringView(current).sliced(start, end - start);
            const bool keep = preservedReduplications().contains(unit.toString()) ||
                              (unit.size() == 1 && !repeatedSpeechTokens().contains(unit.toString())) ||
                              preservedReduplications().contains(whole.toString());
            collapsed += QStringView(current).sliced(copiedUpTo, start - copiedUpTo);
            collapsed += keep ? whole : unit;
            copiedUpTo = end;
            offset = end;
        }
        if (!matched)
            break;
        collapsed += QStringView(current).sliced(copiedUpTo);
        if (collapsed == current)
            break; // every match kept: later rounds would find the same
        current = collapsed;
    }
    return current;
}

const QSet<QString>& LightSpeechFormatter::preservedReduplications()
{
    static const QSet<QString> words{
        u"看看"_s, u"试试"_s, u"想想"_s,     u"说说"_s,     u"问问"_s,     u"听听"_s, u"走走"_s, u"聊聊"_s,
        u"找找"_s, u"等等"_s, u"讨论讨论"_s, u"研究研究"_s, u"练习练习"_s, u"慢慢"_s, u"常常"_s, u"刚刚"_s,
        u"渐渐"_s, u"往往"_s, u"人人"_s,     u"年年"_s,     u"天天"_s,     u"处处"_s, u"家家"_s,
    };
    return words;
}

const QSet<QString>& LightSpeechFormatter::repeatedSpeechTokens()
{
    static const QSet<QString> tokens{
        u"我"_s, u"你"_s, u"他"_s, u"她"_s, u"它"_s, u"这"_s, u"那"_s, u"是"_s,
        u"有"_s, u"要"_s, u"会"_s, u"能"_s, u"可"_s, u"就"_s, u"嗯"_s, u"啊"_s,
    };
    return tokens;
}
