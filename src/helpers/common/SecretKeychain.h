#pragma once

#include "common/KeychainLock.h"

#include <libsecret/secret.h>

#include <string>
#include <vector>

using KeychainBytes = std::vector<unsigned char>;

// itemNotFound: no item for the query. failure: no session bus, no Secret Service, a locked
// item or collection, any other error. Never an interactive prompt, never an unlock.
enum class KeychainStatus { success, itemNotFound, duplicateItem, failure };

// A generic password item, identified by its service and account attributes.
struct KeychainQuery
{
    std::string service;
    std::string account;
};

// Keychain items in the Secret Service (libsecret). Synchronous; nothing is ever printed.
class SecretKeychain
{
public:
    // The data of the item (first one if, by someone else's doing, several match).
    static KeychainStatus copyMatching(const KeychainQuery& query, KeychainBytes& data);
    // Replaces the data of every matching item; itemNotFound when none matches. Label kept.
    static KeychainStatus update(const KeychainQuery& query, const KeychainBytes& data);
    // Creates the item in the default collection with the label; duplicateItem when one exists.
    // Callers hold a KeychainLock around it, as the Secret Service itself allows duplicates.
    static KeychainStatus add(const KeychainQuery& query, const KeychainBytes& data, const std::string& label);
    // Deletes every matching item; success also when there was none.
    static KeychainStatus remove(const KeychainQuery& query);

    // Generic passwords, matched by the "service" and "account" attributes alone.
    static const SecretSchema* itemSchema();
};
