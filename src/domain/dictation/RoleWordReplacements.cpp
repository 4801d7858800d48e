#include "domain/dictation/RoleWordReplacements.h"

#include "domain/core/CancellationError.h"
#include "domain/core/TextCharacters.h"

#include <QHash>

#include <algorithm>
#include <deque>

namespace {

struct Rule
{
    // The heard text's characters, each in composed form, so that canonically equivalent characters compare equal.
    QStringList heard;
    QString replacement;
    QString order;
};

QStringList composedCharacters(QStringView text)
{
    QStringList characters;
    for (const QStringView character : TextCharacters::split(text))
        characters.append(TextCharacters::composedCharacter(character));
    return characters;
}

// The composed form of each character: the character itself where it is composed already, as most text is, else a
// composed copy held in `copies`. Views, so that a long text costs no string per character.
QList<QStringView> composedViews(const QList<QStringView>& characters, std::deque<QString>& copies)
{
    QList<QStringView> composed;
    composed.reserve(characters.size());
    for (const QStringView character : characters) {
        if (TextCharacters::isComposedCharacter(character)) {
            composed.append(character);
        } else {
            copies.push_back(TextCharacters::composedCharacter(character));
            composed.append(copies.back());
        }
    }
    return composed;
}

} // namespace

namespace RoleWordReplacements {

QString apply(const QString& text, const QList<CorrectionEntry>& entries)
{
    return *applyWithin(text, entries, std::numeric_limits<qsizetype>::max());
}

std::optional<QString> applyWithin(const QString& text, const QList<CorrectionEntry>& entries, qsizetype limit,
                                   const CancellationToken& cancellation)
{
    if (text.size() > limit)
        return std::nullopt;
    QList<Rule> rules;
    for (const CorrectionEntry& entry : entries) {
        if (entry.heard.isEmpty() ||
            TextCharacters::composed(entry.heard) == TextCharacters::composed(entry.replacement))
            continue;
        rules.append(Rule{composedCharacters(entry.heard), entry.replacement,
                          entry.id.toString(QUuid::WithoutBraces).toUpper()});
    }
    if (rules.isEmpty())
        return text;
    std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) {
        if (a.heard.size() != b.heard.size())
            return a.heard.size() > b.heard.size();
        return a.order < b.order;
    });

    // The heard texts as a tree of characters; a node where a heard text ends holds the first rule for it in the
    // sorted order. The deepest such node along the text is the first rule in that order that matches there.
    struct Node
    {
        QHash<QStringView, qsizetype> next;
        const Rule* rule = nullptr;
    };
    QList<Node> tree(1);
    for (const Rule& rule : std::as_const(rules)) {
        qsizetype node = 0;
        for (const QString& character : rule.heard) {
            qsizetype child = tree[node].next.value(character, -1);
            if (child < 0) {
                child = tree.size();
                tree[node].next.insert(character, child);
                tree.append(Node());
            }
            node = child;
        }
        if (!tree[node].rule)
            tree[node].rule = &rule;
    }

    const QList<QStringView> characters = TextCharacters::split(text);
    std::deque<QString> copies;
    const QList<QStringView> composed = composedViews(characters, copies);

    QString output;
    output.reserve(text.size());
    qsizetype steps = 0;
    for (qsizetype position = 0; position < characters.size();) {
        // A pass over a mebibyte of text takes tens of milliseconds.
        if (++steps % 4096 == 0 && cancellation.isCancelled())
            throw CancellationError();
        const Rule* winner = nullptr;
        qsizetype node = 0;
        for (qsizetype i = position; i < composed.size(); ++i) {
            node = tree.at(node).next.value(composed[i], -1);
            if (node < 0)
                break;
            if (tree.at(node).rule)
                winner = tree.at(node).rule;
        }
        const qsizetype added = winner ? winner->replacement.size() : characters[position].size();
        if (added > limit - output.size())
            return std::nullopt;
        if (winner) {
            output += winner->replacement;
            position += winner->heard.size();
        } else {
            output += characters[position];
            ++position;
        }
    }
    return output;
}

} // namespace RoleWordReplacements
