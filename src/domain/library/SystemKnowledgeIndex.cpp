#include "domain/library/SystemKnowledgeIndex.h"

#include "domain/core/TextCharacters.h"
#include "domain/library/SystemRoleSnapshot.h"

SystemKnowledgeIndex::SystemKnowledgeIndex(const SystemRoleSnapshot& snapshot, const QLocale& locale) : m_locale(locale)
{
    for (const SystemRoleDocument& document : snapshot.documents) {
        const QString base = TextCharacters::composed(document.roleId);
        if (m_byBase.contains(base))
            continue;
        QList<Entry>& entries = m_byBase[base];
        for (const SystemRoleDocument& listed : snapshot.knowledge(base, QString()))
            entries.append({listed, searchable(locale, listed.title), searchable(locale, listed.content)});
    }
}

QList<SystemRoleDocument> SystemKnowledgeIndex::knowledge(const QString& base, const QString& search) const
{
    const auto entries = m_byBase.constFind(TextCharacters::composed(base));
    if (entries == m_byBase.cend())
        return {};
    const QString needle = searchable(m_locale, search);
    QList<SystemRoleDocument> result;
    for (const Entry& entry : *entries) {
        // The title first; an empty search keeps everything.
        if (search.isEmpty() || entry.title.contains(needle) || entry.content.contains(needle))
            result.append(entry.document);
    }
    return result;
}

QString SystemKnowledgeIndex::searchable(const QLocale& locale, const QString& text)
{
    return locale.toLower(TextCharacters::composed(text));
}
