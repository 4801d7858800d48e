#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <array>
#include <chrono>

// The application's side of the credentials helper: every keychain request runs the helper once
// and exchanges bytes with it. Keeps nothing between calls.
class KeychainStore
{
public:
    KeychainStore() = delete;

    // Compared exactly. "storage-regression" is accepted but used by no path of the application.
    static constexpr std::array<QLatin1String, 2> allowedAccounts{QLatin1String("credentials"),
                                                                  QLatin1String("storage-regression")};
    // 128 KiB, the same limit the helper enforces.
    static constexpr qsizetype inputLimit = 131072;
    static constexpr QLatin1String helperName{"Vaultkin"};
    // One limit for the whole run; the main thread is blocked meanwhile.
    static constexpr std::chrono::seconds timeLimit{5};

    // Runs the helper with `command` and `account` as its two arguments and `input` on its standard
    // input; returns its standard output. Blocks the calling thread until the helper has exited.
    // Throws KeychainError(-50) without starting anything for a refused account or an input over
    // inputLimit; KeychainError(-25293) when the helper does not exit with status 0 (crashed, killed
    // at timeLimit, or a non-zero status); HelperLaunchError when it cannot be started.
    static QByteArray runHelper(const QString& command, const QString& account, const QByteArray& input);
    // runHelper() with another time limit. The wait blocks the thread, so no injected clock can
    // drive it: tests pass a short limit instead.
    static QByteArray runHelperWithin(std::chrono::milliseconds limit, const QString& command, const QString& account,
                                      const QByteArray& input);
};
