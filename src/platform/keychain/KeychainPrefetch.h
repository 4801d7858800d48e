#pragma once

#include <QByteArray>
#include <QString>

#include <future>

// One keychain request run ahead of the moment it is needed: the helper starts at construction, on a
// thread of its own, through KeychainStore::runHelper (the same checks, helper, pipes, time limit,
// kill and reap), and the first caller that makes the same request gets its outcome, waiting for it
// if it is still running. Made for the start: the credentials helper works while Qt and the store
// start up, and the store still waits for its answer where it always did.
//
// Construct it on the thread Qt is to treat as its main thread, before any other thread uses Qt: it
// registers that thread with Qt first, since Qt takes the first thread it sees for the main thread.
// Use it from that thread only.
class KeychainPrefetch
{
public:
    // Starts the helper with `command` and `account` and no input.
    KeychainPrefetch(QString command, QString account);
    // Waits for the run, if nobody took it: bounded by the helper's time limit and the reap.
    ~KeychainPrefetch();
    KeychainPrefetch(const KeychainPrefetch&) = delete;
    KeychainPrefetch& operator=(const KeychainPrefetch&) = delete;

    // Stands in for KeychainStore::runHelper. The first request for the prefetched command and account
    // with no input returns the prefetched run's output or throws its error. Any other request, and
    // every one after that, runs the helper as usual; while the prefetched run was still unused, it
    // is first waited for and dropped, so no two helpers run at once and no change is followed by an
    // answer read before it.
    QByteArray runHelper(const QString& command, const QString& account, const QByteArray& input);

private:
    QString m_command;
    QString m_account;
    // Valid until its outcome is taken or dropped.
    std::future<QByteArray> m_run;
};
