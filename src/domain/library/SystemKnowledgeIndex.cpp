/*
 * Prepares the searchable text of every role's listed knowledge once, so that a search only
 * compares bytes. The constructor takes each role's list from the snapshot's own knowledge query,
 * which settles visibility and order, and stores it under the composed role id. A search puts its
 * needle through the same searchable() form and then filters that list.
 */
#include "domain/library/SystemKnowledgeIndex.h"

#include "domain/core/CancellationError.h"
#include "domain/core/TextCharacters.h"
#include "domain/library/SystemRoleSnapshot.h"

#include <QStringView>

#include <cstring>

SystemKnowledgeIndex::Text::Text(const QString& searchable)
{
    // Only one of the two members is filled. Text with an unpaired surrogate is never empty, so a
    // non-null `unpaired` reliably tells which one.
    if (QStringView(searchable).isValidUtf16())
        utf8 = searchable.toUtf8();
    else
        unpaired = searchable;
}

bool SystemKnowledgeIndex::Text::contains(const QString& needle, const QByteArray& needleUtf8, bool needleValid) const
{
    if (!unpaired.isNull())
        return unpaired.contains(needle);
    // A needle with an unpaired surrogate may still match half of a pair: only the UTF-16 form can tell.
    if (!needleValid)
        return QString::fromUtf8(utf8).contains(needle);
    return ::memmem(utf8.constData(), size_t(utf8.size()), needleUtf8.constData(), size_t(needleUtf8.size())) !=
           nullptr;
}

SystemKnowledgeIndex::SystemKnowledgeIndex(const SystemRoleSnapshot& snapshot, const QLocale& locale,
                                           std::stop_token stop)
    : m_locale(locale)
{
    for (const SystemRoleDocument& document : snapshot.documents) {
        const QString base = TextCharacters::composed(document.roleId);
        // A role with five documents comes up five times here; the first one builds the whole
        // list.
        if (m_byBase.contains(base))
            continue;
        // The entry is made even if the role lists no knowledge, which keeps later documents of
        // that role from querying again. The reference stays valid because nothing else is
        // inserted into the hash while the list fills.
        QList<Entry>& entries = m_byBase[base];
        for (const SystemRoleDocument& listed : snapshot.knowledge(base, QString())) {
            // A document of the largest size takes some milliseconds.
            if (stop.stop_requested())
                throw CancellationError();
            entries.append({listed, Text(searchable(locale, listed.title)), Text(searchable(locale, listed.content))});
        }
    }
}

QList<SystemRoleDocument> SystemKnowledgeIndex::knowledge(const QString& base, const QString& search) const
{
    const auto entries = m_byBase.constFind(TextCharacters::composed(base));
    if (entries == m_byBase.cend())
        return {};
    const QString needle = searchable(m_locale, search);
    const bool needleValid = QStringView(needle).isValidUtf16();
    const QByteArray needleUtf8 = needle.toUtf8();
    QList<SystemRoleDocument> result;
    for (const Entry& entry : *entries) {
        // The title first; an empty search keeps everything.
        if (search.isEmpty() || entry.title.contains(needle, needleUtf8, needleValid) ||
            entry.content.contains(needle, needleUtf8, needleValid))
            result.append(entry.document);
    }
    return result;
}

// SystemRoleSnapshot::knowledge() compares through this function too, which keeps both searches in
// agreement.
QString SystemKnowledgeIndex::searchable(const QLocale& locale, const QString& text)
{
    return locale.toLower(TextCharacters::composed(text));
}
