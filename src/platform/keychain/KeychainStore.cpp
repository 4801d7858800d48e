/*
 * Runs the keychain helper for one request and reports refusals and failed runs as KeychainError;
 * a helper that can't be started passes through as HelperLaunchError.
 */
#include "platform/keychain/KeychainStore.h"

#include "domain/account/KeychainError.h"
#include "platform/keychain/HelperProcess.h"

#include <algorithm>

QByteArray KeychainStore::runHelper(const QString& command, const QString& account, const QByteArray& input)
{
    return runHelperWithin(timeLimit, command, account, input);
}

QByteArray KeychainStore::runHelperWithin(std::chrono::milliseconds limit, const QString& command,
                                          const QString& account, const QByteArray& input)
{
    // Both checks come before the launch, so a refused request starts no process.
    if (std::find(allowedAccounts.begin(), allowedAccounts.end(), account) == allowedAccounts.end())
        throw KeychainError(KeychainError::refusedStatus);
    if (input.size() > inputLimit)
        throw KeychainError(KeychainError::refusedStatus);

    // The command word is the helper's to check: an unknown one comes back as a failed run.
    const HelperRun run = HelperProcess::run(HelperProcess::location(helperName), {command, account}, input, limit);
    // A run stopped at the limit ends here too: its exitedNormally stays false.
    if (!run.exitedNormally || run.exitCode != 0)
        throw KeychainError(KeychainError::helperFailedStatus);
    return run.output;
}
