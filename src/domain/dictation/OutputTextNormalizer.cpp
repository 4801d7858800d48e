/*
 * Strips the punctuation that trails a text, working backwards over whole characters rather than
 * UTF-16 units. Quotes and brackets are counted first, and the backward loop reads and updates
 * those counts to tell a closing mark from a stray one. A question mark met on the way is
 * remembered and appended at the end.
 */
#include "domain/dictation/OutputTextNormalizer.h"

#include "domain/core/TextCharacters.h"

#include <QHash>
#include <QList>

#include <optional>

namespace {

struct ClosingMark
{
    char32_t closing;
    char32_t opening; // the same as `closing` for a quote that opens and closes alike
};

// Pairs a reader would expect to see closed.
constexpr ClosingMark closingMarks[] = {
    {U')', U'('},   {U']', U'['},   {U'}', U'{'},   {U'»', U'«'},   {U'›', U'‹'},   {U'’', U'‘'},   {U'”', U'“'},
    {U'⟩', U'⟨'},   {U'〉', U'〈'}, {U'》', U'《'}, {U'」', U'「'}, {U'』', U'『'}, {U'】', U'【'}, {U'〕', U'〔'},
    {U'〗', U'〖'}, {U'〙', U'〘'}, {U'〛', U'〚'}, {U'〞', U'〝'}, {U'）', U'（'}, {U'］', U'［'}, {U'｝', U'｛'},
    {U'｠', U'｟'}, {U'｣', U'｢'},   {U'"', U'"'},   {U'\'', U'\''}, {U'＂', U'＂'}, {U'＇', U'＇'},
};

const ClosingMark* closingMark(char32_t scalar)
{
    for (const ClosingMark& mark : closingMarks) {
        if (mark.closing == scalar)
            return &mark;
    }
    return nullptr;
}

bool isPairMark(char32_t scalar)
{
    for (const ClosingMark& mark : closingMarks) {
        if (mark.closing == scalar || mark.opening == scalar)
            return true;
    }
    return false;
}

bool isQuestionMark(QStringView character)
{
    return character == u"?" || character == u"\uFF1F";
}

} // namespace

namespace OutputTextNormalizer {

QString removeTerminalPunctuationExceptQuestion(const QString& text)
{
    const QList<QStringView> characters = TextCharacters::split(text);
    qsizetype kept = characters.size();
    while (kept > 0 && QChar::isSpace(TextCharacters::firstScalar(characters[kept - 1])))
        --kept;

    // How often each quote and bracket occurs among the characters still kept.
    QHash<char32_t, qsizetype> marks;
    for (qsizetype i = 0; i < kept; ++i) {
        const char32_t scalar = TextCharacters::firstScalar(characters[i]);
        if (isPairMark(scalar))
            ++marks[scalar];
    }
    const auto closesEarlierOpening = [&marks](char32_t scalar) {
        const ClosingMark* mark = closingMark(scalar);
        if (!mark)
            return false;
        // Such a quote has no direction, so parity decides: `say "hi"` holds two, so the last one
        // closes and stays; `hi"` holds one, which goes.
        if (mark->opening == mark->closing)
            return marks.value(scalar) % 2 == 0; // an odd number before this one: this one closes
        return marks.value(mark->opening) > 0;
    };

    std::optional<QStringView> question;
    while (kept > 0) {
        const QStringView last = characters[kept - 1];
        const char32_t scalar = TextCharacters::firstScalar(last);
        if (!QChar::isPunct(scalar) || closesEarlierOpening(scalar))
            break;
        // Going backwards, each find overwrites the one before, so `ok?!？` ends as `ok?`.
        if (isQuestionMark(last))
            question = last;
        // The counts must cover kept characters only: in `a)(` the "(" goes first, and if it were
        // still counted, the ")" would seem to close it and stay.
        if (isPairMark(scalar))
            --marks[scalar];
        --kept;
    }

    // The views point into `text`, so the last kept one's offset plus its size is the length to
    // keep.
    QString result =
        kept == 0 ? QString()
                  : text.first(characters[kept - 1].constData() - text.constData() + characters[kept - 1].size());
    if (question)
        result += *question;
    return result;
}

} // namespace OutputTextNormalizer
