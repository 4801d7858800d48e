#pragma once

#include "domain/library/SystemRoleDocument.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>

struct SystemRoleSnapshot;

// The knowledge of one snapshot in the form a search compares (composed, lower-cased by a locale), prepared once,
// so that a search only matches. An immutable value: made on any thread, shared with the main thread.
class SystemKnowledgeIndex
{
public:
    SystemKnowledgeIndex(const SystemRoleSnapshot& snapshot, const QLocale& locale);

    // What SystemRoleSnapshot::knowledge(base, search) gives on the snapshot, in this index's locale.
    QList<SystemRoleDocument> knowledge(const QString& base, const QString& search) const;
    const QLocale& locale() const { return m_locale; }

    // The form in which a text and a search are compared: canonically equivalent spellings and letter cases alike.
    static QString searchable(const QLocale& locale, const QString& text);

private:
    struct Entry
    {
        SystemRoleDocument document;
        QString title;
        QString content;
    };

    QLocale m_locale;
    // By the composed role id, each role's listed knowledge in order.
    QHash<QString, QList<Entry>> m_byBase;
};
