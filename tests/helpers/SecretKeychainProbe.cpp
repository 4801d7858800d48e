// Runs every keychain operation once and prints "<operation> <status> <milliseconds>" per line, for
// the cases that need a process of their own: no session bus, or a keyring locked for good.
//   SecretKeychainProbe plain    the operations as the environment stands
//   SecretKeychainProbe locked   stores items, locks the default collection, then the operations
//   SecretKeychainProbe lock     takes the keychain lock and exits: 0 once held, 1 when it failed
#include "common/SecretKeychain.h"

#include <libsecret/secret.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

const KeychainQuery present{"zv.probe.present", "credentials"};
const KeychainQuery absent{"zv.probe.absent", "credentials"};

bool lockDefaultCollection()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        g_clear_error(&error);
        return false;
    }
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
    bool locked = false;
    if (collection) {
        GList* objects = g_list_append(nullptr, collection);
        locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) == 1;
        g_list_free(objects);
        g_object_unref(collection);
    }
    g_clear_error(&error);
    g_object_unref(service);
    return locked;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode == "lock")
        return KeychainLock().held() ? 0 : 1;
    if (mode == "locked") {
        if (SecretKeychain::add(present, {1, 2, 3}, "probe") != KeychainStatus::success || !lockDefaultCollection())
            return 2;
    } else if (mode != "plain") {
        return 2;
    }

    KeychainBytes data;
    const std::vector<std::pair<std::string, std::function<KeychainStatus()>>> operations{
        {"copyMatching.present", [&] { return SecretKeychain::copyMatching(present, data); }},
        {"copyMatching.absent", [&] { return SecretKeychain::copyMatching(absent, data); }},
        {"update.present", [] { return SecretKeychain::update(present, {4}); }},
        {"update.absent", [] { return SecretKeychain::update(absent, {4}); }},
        {"add.present", [] { return SecretKeychain::add(present, {5}, "probe"); }},
        {"add.absent", [] { return SecretKeychain::add(absent, {5}, "probe"); }},
        {"remove.present", [] { return SecretKeychain::remove(present); }},
        {"remove.absent", [] { return SecretKeychain::remove(absent); }},
    };
    for (const auto& [name, operation] : operations) {
        const auto start = std::chrono::steady_clock::now();
        const KeychainStatus status = operation();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        std::printf("%s %d %lld\n", name.c_str(), static_cast<int>(status),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    }
    return 0;
}
