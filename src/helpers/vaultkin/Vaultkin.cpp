// Reads, saves and deletes the application's login credentials in the user's keyring, for the
// application only. Answers with its exit status; prints nothing but the item's data.

#include "common/HelperIO.h"
#include "common/ParentTrust.h"
#include "common/SecretKeychain.h"

#include <cstdlib>
#include <string>

namespace {

constexpr const char* service = "vorereve.mac.credentials.v2";
constexpr const char* itemLabel = "声笺登录凭据";
constexpr std::size_t maximumDataSize = 131072;

} // namespace

class Vaultkin
{
public:
    static int main(int argc, char** argv)
    {
        if (!trustedParent())
            return EXIT_FAILURE;
        if (argc != 3)
            return EXIT_FAILURE;
        const std::string command = argv[1];
        const std::string account = argv[2];
        if (account != "credentials" && account != "storage-regression")
            return EXIT_FAILURE;
        const KeychainQuery query{service, account};

        if (command == "read")
            return read(query);
        if (command == "save")
            return save(query);
        if (command == "delete")
            return remove(query);
        return EXIT_FAILURE;
    }

private:
    static bool trustedParent() { return parentIsTrusted(); }

    static int read(const KeychainQuery& query)
    {
        KeychainBytes data;
        switch (SecretKeychain::copyMatching(query, data)) {
        case KeychainStatus::success:
            return HelperIO::writeOutput(data) ? EXIT_SUCCESS : EXIT_FAILURE;
        case KeychainStatus::itemNotFound:
            return EXIT_SUCCESS;
        default:
            return EXIT_FAILURE;
        }
    }

    static int save(const KeychainQuery& query)
    {
        KeychainBytes data;
        // One byte more than allowed tells a too-long input from one of exactly the limit.
        if (!HelperIO::readInput(data, maximumDataSize + 1))
            return EXIT_FAILURE;
        if (data.empty() || data.size() > maximumDataSize)
            return EXIT_FAILURE;
        // Update-or-create must not race another run into two items.
        const KeychainLock lock;
        if (!lock.held())
            return EXIT_FAILURE;
        KeychainStatus status = SecretKeychain::update(query, data);
        if (status == KeychainStatus::itemNotFound)
            status = SecretKeychain::add(query, data, itemLabel);
        return status == KeychainStatus::success ? EXIT_SUCCESS : EXIT_FAILURE;
    }

    static int remove(const KeychainQuery& query)
    {
        const KeychainStatus status = SecretKeychain::remove(query);
        return status == KeychainStatus::success || status == KeychainStatus::itemNotFound ? EXIT_SUCCESS
                                                                                           : EXIT_FAILURE;
    }
};

int main(int argc, char** argv)
{
    return Vaultkin::main(argc, argv);
}
