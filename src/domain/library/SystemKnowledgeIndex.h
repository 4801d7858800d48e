#pragma once

#include "domain/library/SystemRoleDocument.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>

#include <stop_token>

struct SystemRoleSnapshot;

// The knowledge of one snapshot in the form a search compares (composed, lower-cased by a locale), prepared once,
// so that a search only matches. An immutable value: made on any thread, shared with the main thread.
class SystemKnowledgeIndex
{
public:
    // Throws CancellationError soon after `stop` is requested.
    SystemKnowledgeIndex(const SystemRoleSnapshot& snapshot, const QLocale& locale, std::stop_token stop = {});

    // What SystemRoleSnapshot::knowledge(base, search) gives on the snapshot, in this index's locale.
    QList<SystemRoleDocument> knowledge(const QString& base, const QString& search) const;
    const QLocale& locale() const { return m_locale; }

    // The form in which a text and a search are compared: canonically equivalent spellings and letter cases alike.
    static QString searchable(const QLocale& locale, const QString& text);

private:
    // One text's searchable form. As UTF-8, whose byte search finds exactly the character sequences that the
    // search of the UTF-16 form finds, at a fraction of the cost; a text holding an unpaired surrogate keeps its
    // UTF-16 form, which UTF-8 cannot carry.
    struct Text
    {
        explicit Text(const QString& searchable);
        bool contains(const QString& needle, const QByteArray& needleUtf8, bool needleValid) const;

        QByteArray utf8;
        QString unpaired;
    };
    struct Entry
    {
        SystemRoleDocument document;
        Text title;
        Text content;
    };

    QLocale m_locale;
    // By the composed role id, each role's listed knowledge in order.
    QHash<QString, QList<Entry>> m_byBase;
};
