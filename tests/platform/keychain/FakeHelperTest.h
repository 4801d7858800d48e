#pragma once

#include "domain/account/KeychainError.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <exception>
#include <optional>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

// A fake Vaultkin in a private folder named by ZOVEVIDE_HELPERS_DIR. Every start appends the
// helper's pid to "starts" before the script's own body runs, which runs in that folder.
class FakeHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_helpersDir.emplace("ZOVEVIDE_HELPERS_DIR", QFile::encodeName(m_dir.path()));
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString helperPath() const { return path(QStringLiteral("Vaultkin")); }

    void installHelper(const QByteArray& body, bool executable = true) const
    {
        QFile script(helperPath());
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // No core files from the helpers that crash on purpose.
        script.write("#!/bin/sh\nulimit -c 0\ncd '" + QFile::encodeName(m_dir.path()) + "'\necho $$ >> starts\n" +
                     body + '\n');
        script.close();
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            permissions |= QFile::ExeOwner;
        ASSERT_TRUE(script.setPermissions(permissions));
    }

    QByteArray contents(const QString& name) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }
    void putFile(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    int starts() const { return int(contents(QStringLiteral("starts")).count('\n')); }

private:
    QTemporaryDir m_dir;
    std::optional<ScopedEnvironmentVariable> m_helpersDir;
};

// The status of the KeychainError the call throws; fails the test on any other outcome.
template<typename Call>
std::optional<qint32> keychainStatusOf(Call&& call)
{
    try {
        call();
        ADD_FAILURE() << "the call succeeded";
    } catch (const KeychainError& error) {
        return error.status();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
    }
    return std::nullopt;
}

inline bool processExists(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}
