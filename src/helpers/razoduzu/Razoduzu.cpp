// Hands the application the 32-byte key of its account library cache, creating it in the user's
// keyring the first time when asked to. Answers with its exit status.

#include "common/HelperIO.h"
#include "common/ParentTrust.h"
#include "common/SecretKeychain.h"

#include <openssl/rand.h>

#include <optional>
#include <string>

namespace {

constexpr const char* service = "iadjtgum.qqb.bjvo-atgajjp.f5";
constexpr const char* account = "encryption-key";
constexpr const char* itemLabel = "声笺账号资料加密密钥";
constexpr std::size_t keySize = 32;

constexpr int refused = 1;
constexpr int unavailable = 2;
constexpr int notStored = 3;

} // namespace

class Razoduzu
{
public:
    static int main(int argc, char** argv)
    {
        if (!trustedParent())
            return refused;
        if (argc != 2)
            return refused;
        const std::string argument = argv[1];
        const KeychainQuery query{service, account};

        KeychainBytes key;
        KeychainStatus status = SecretKeychain::copyMatching(query, key);
        // A missing key is looked for again under the lock that also covers its creation, so that
        // two first runs never make two keys.
        std::optional<KeychainLock> lock;
        if (status == KeychainStatus::itemNotFound && argument == "get-or-create") {
            lock.emplace();
            if (!lock->held())
                return unavailable;
            status = SecretKeychain::copyMatching(query, key);
        }
        switch (status) {
        case KeychainStatus::success:
            if (key.size() != keySize)
                return unavailable;
            return HelperIO::writeOutput(key) ? 0 : unavailable;
        case KeychainStatus::itemNotFound:
            break;
        default:
            return unavailable;
        }

        if (argument != "get-or-create")
            return unavailable;
        key.assign(keySize, 0);
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
            return notStored;
        if (SecretKeychain::add(query, key, itemLabel) != KeychainStatus::success)
            return notStored;
        return HelperIO::writeOutput(key) ? 0 : notStored;
    }

private:
    static bool trustedParent() { return parentIsTrusted(); }
};

int main(int argc, char** argv)
{
    return Razoduzu::main(argc, argv);
}
