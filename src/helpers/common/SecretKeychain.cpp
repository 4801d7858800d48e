/*
 * Reads, changes, creates and deletes password items through libsecret, with every prompt refused.
 * Each operation opens its own Session, searches for all matching items and fails if even one is
 * locked, before it reads or changes anything. The Session connects through a subclass of the
 * service whose prompt methods return errors, so a request to unlock or confirm ends as a failed
 * call. An empty search result counts as absence only while the default collection is open.
 */
#include "common/SecretKeychain.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

// ---- ownership of glib objects ----

struct GObjectUnref
{
    // Taking an untyped pointer lets this one deleter serve the service, collection and item types
    // alike.
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ValueUnref
{
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct HashTableUnref
{
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

// Owns both the list nodes and one reference to each item in them. A copy would release them
// twice, hence the deleted copy operations.
struct ItemList
{
    GList* items = nullptr;
    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// The error is only ever checked for presence: the helpers report statuses, not messages.
struct ErrorSlot
{
    // GLib expects this to be null when a call starts, so each call gets a fresh slot, also inside
    // the loops below.
    GError* error = nullptr;
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() { g_clear_error(&error); }
    GError** out() { return &error; }
    bool failed() const { return error != nullptr; }
};

// ---- process set-up ----

void swallowLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

GLogWriterOutput swallowStructuredLog(GLogLevelFlags, const GLogField*, gsize, gpointer)
{
    // Reports the message as dealt with, so GLib does not fall back to another writer.
    return G_LOG_WRITER_HANDLED;
}

// The helpers write nothing to standard error, and glib and libsecret warn freely.
void silenceGlib()
{
    // GLib allows the writer function to be set only once in a process, while every Session comes
    // through here.
    static std::once_flag once;
    std::call_once(once, [] {
        // Two hooks are needed: the default handler receives g_log messages, the writer function
        // receives structured ones.
        g_log_set_default_handler(swallowLog, nullptr);
        g_log_set_writer_func(swallowStructuredLog, nullptr, nullptr);
    });
}

bool isSocket(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Without DBUS_SESSION_BUS_ADDRESS glib would run dbus-launch when DISPLAY is set, leaving a daemon
// behind; only the user's standard bus socket is an acceptable fallback.
bool sessionBusKnown()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && address[0] != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return false;
    const std::string socket = std::string(runtime) + "/bus";
    if (!isSocket(socket))
        return false;
    // Characters with a meaning in a D-Bus address, such as a comma, must be escaped. A plain path
    // passes unchanged: "/run/user/1000/bus" becomes "unix:path=/run/user/1000/bus".
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    const std::string value = std::string("unix:path=") + escaped;
    g_free(escaped);
    // Changes the environment of this process, where GLib looks the address up when it connects;
    // later sessions then return at the first check above.
    return ::setenv("DBUS_SESSION_BUS_ADDRESS", value.c_str(), 1) == 0;
}

// ---- a Secret Service proxy that refuses every prompt ----

// libsecret runs any prompt the service returns (an unlock, a confirmation) through the service
// class. Refusing there makes sure no code path, whatever the keyring decides, can open a window
// or wait for the user; the call then fails.
GVariant* refusePromptSync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*, GError** error)
{
    // A null result alone could be taken for a prompt that simply returned no value; the error
    // marks it as a failure.
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "prompt refused");
    return nullptr;
}

void refusePromptAsync(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                       GAsyncReadyCallback callback, gpointer userData)
{
    // Completes the request at once with a task that carries the error. The callback still runs,
    // and refusePromptFinish takes the error out of that task.
    g_task_report_new_error(self, callback, userData, reinterpret_cast<gpointer>(refusePromptAsync), G_IO_ERROR,
                            G_IO_ERROR_PERMISSION_DENIED, "prompt refused");
}

GVariant* refusePromptFinish(SecretService*, GAsyncResult* result, GError** error)
{
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void initNoPromptClass(gpointer klass, gpointer)
{
    // The synchronous and asynchronous paths are separate methods, so all three must be replaced
    // together; the rest of the class is inherited.
    auto* serviceClass = static_cast<SecretServiceClass*>(klass);
    serviceClass->prompt_sync = refusePromptSync;
    serviceClass->prompt_async = refusePromptAsync;
    serviceClass->prompt_finish = refusePromptFinish;
}

GType noPromptServiceType()
{
    // A type name can be registered only once in a process, so the result is kept in a static.
    static const GType type = [] {
        // The subclass adds no fields, so it takes the parent's sizes, asked for at run time.
        GTypeQuery query{};
        g_type_query(SECRET_TYPE_SERVICE, &query);
        return g_type_register_static_simple(SECRET_TYPE_SERVICE, "ZvNoPromptSecretService", query.class_size,
                                             initNoPromptClass, query.instance_size, nullptr, GTypeFlags(0));
    }();
    return type;
}

// ---- items ----

bool validText(const std::string& text)
{
    // The texts are later passed on as C strings, which end at the first zero byte: "ab\0c" would
    // be cut to "ab" and could match a different item.
    return text.find('\0') == std::string::npos && g_utf8_validate(text.data(), gssize(text.size()), nullptr);
}

AttributesPtr attributesOf(const KeychainQuery& query)
{
    // The table frees its keys and values with g_free, so both have to be g_strdup copies, the
    // constant names included.
    AttributesPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(query.service.c_str()));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(query.account.c_str()));
    return attributes;
}

ValuePtr valueOf(const KeychainBytes& data)
{
    // The content type is informative only: the bytes come back unchanged whatever it says.
    return ValuePtr(
        secret_value_new(reinterpret_cast<const gchar*>(data.data()), gssize(data.size()), "application/octet-stream"));
}

// One connection per call: a fresh proxy never reports a stale locked state.
class Session
{
public:
    // A constructor that gives up leaves m_service null, so open() must be checked before any
    // other method is used.
    explicit Session(const KeychainQuery& query)
    {
        // Comes first, so that messages from connecting are swallowed too.
        silenceGlib();
        if (!validText(query.service) || !validText(query.account) || !sessionBusKnown())
            return;
        ErrorSlot error;
        m_service.reset(secret_service_open_sync(noPromptServiceType(), nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr,
                                                 error.out()));
        if (error.failed())
            m_service.reset();
    }

    bool open() const { return m_service != nullptr; }

    // Every item matching the query, locked ones included (never unlocked); false on an error.
    bool search(const KeychainQuery& query, SecretSearchFlags extra, ItemList& found) const
    {
        // `found` must be empty on entry, because its pointer is overwritten without freeing an
        // earlier list.
        ErrorSlot error;
        found.items =
            secret_service_search_sync(m_service.get(), SecretKeychain::itemSchema(), attributesOf(query).get(),
                                       SecretSearchFlags(SECRET_SEARCH_ALL | extra), nullptr, error.out());
        return !error.failed();
    }

    // The collection new items go into; null when there is none or it is locked.
    GObjectPtr<SecretCollection> unlockedDefaultCollection() const
    {
        ErrorSlot error;
        GObjectPtr<SecretCollection> collection(
            secret_collection_for_alias_sync(m_service.get(), "default", SECRET_COLLECTION_NONE, nullptr, error.out()));
        // A missing default collection can come back as null without an error, so both are
        // checked.
        if (error.failed() || !collection || secret_collection_get_locked(collection.get()))
            return nullptr;
        return collection;
    }

    SecretService* service() const { return m_service.get(); }

private:
    GObjectPtr<SecretService> m_service;
};

bool anyLocked(const ItemList& found)
{
    // One locked item is enough. With three matches and one locked, update and remove stop before
    // touching the other two, instead of changing part of the set.
    for (GList* node = found.items; node; node = node->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(node->data)))
            return true;
    }
    return false;
}

// Nothing matched. Items of a locked collection may simply be hidden, so "not found" is only
// trusted while the default collection is open.
KeychainStatus nothingFound(const Session& session, KeychainStatus whenOpen)
{
    // `whenOpen` is the caller's own meaning of absence: itemNotFound for reading and updating,
    // success for removing.
    return session.unlockedDefaultCollection() ? whenOpen : KeychainStatus::failure;
}

} // namespace

const SecretSchema* SecretKeychain::itemSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        // Matches items by their attributes even if they were stored under another schema name.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The null name ends the attribute list.
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

KeychainStatus SecretKeychain::copyMatching(const KeychainQuery& query, KeychainBytes& data)
{
    const Session session(query);
    ItemList found;
    // The order matters: search() needs an open service, and anyLocked() needs a search that
    // succeeded. This is the one operation that asks for the secrets to be loaded with the items.
    if (!session.open() || !session.search(query, SECRET_SEARCH_LOAD_SECRETS, found) || anyLocked(found))
        return KeychainStatus::failure;
    if (!found.items)
        return nothingFound(session, KeychainStatus::itemNotFound);
    const ValuePtr value(secret_item_get_secret(static_cast<SecretItem*>(found.items->data)));
    // An item whose secret was not loaded gives null, which is a failure and not an empty value.
    if (!value)
        return KeychainStatus::failure;
    // The length is taken from the value itself, so zero bytes inside the data survive.
    gsize length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(secret_value_get(value.get(), &length));
    // `data` is written only here, so every other outcome leaves the caller's buffer as it was.
    data.assign(bytes, bytes + length);
    return KeychainStatus::success;
}

KeychainStatus SecretKeychain::update(const KeychainQuery& query, const KeychainBytes& data)
{
    const Session session(query);
    ItemList found;
    if (!session.open() || !session.search(query, SECRET_SEARCH_NONE, found) || anyLocked(found))
        return KeychainStatus::failure;
    if (!found.items)
        return nothingFound(session, KeychainStatus::itemNotFound);
    // One value serves all the items; each call only reads it.
    const ValuePtr value = valueOf(data);
    for (GList* node = found.items; node; node = node->next) {
        ErrorSlot error;
        // The first error ends the loop, so on failure the items before it already hold the new
        // data and the later ones keep the old.
        if (!secret_item_set_secret_sync(static_cast<SecretItem*>(node->data), value.get(), nullptr, error.out()))
            return KeychainStatus::failure;
    }
    return KeychainStatus::success;
}

KeychainStatus SecretKeychain::add(const KeychainQuery& query, const KeychainBytes& data, const std::string& label)
{
    const Session session(query);
    ItemList found;
    // The constructor has checked only the query, so the label is checked here, before it is
    // passed on as a C string.
    if (!session.open() || !validText(label) || !session.search(query, SECRET_SEARCH_NONE, found) || anyLocked(found))
        return KeychainStatus::failure;
    // Existing data is left alone; replacing it is the job of update().
    if (found.items)
        return KeychainStatus::duplicateItem;
    const GObjectPtr<SecretCollection> collection = session.unlockedDefaultCollection();
    if (!collection)
        return KeychainStatus::failure;
    ErrorSlot error;
    // Created without the replace flag, so the call itself does not overwrite a matching item. The
    // temporary attributes and value live until the whole expression ends, which is after the
    // synchronous call returns.
    const GObjectPtr<SecretItem> item(
        secret_item_create_sync(collection.get(), SecretKeychain::itemSchema(), attributesOf(query).get(),
                                label.c_str(), valueOf(data).get(), SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
    return item && !error.failed() ? KeychainStatus::success : KeychainStatus::failure;
}

KeychainStatus SecretKeychain::remove(const KeychainQuery& query)
{
    const Session session(query);
    ItemList found;
    if (!session.open() || !session.search(query, SECRET_SEARCH_NONE, found) || anyLocked(found))
        return KeychainStatus::failure;
    // Absence is already the wanted state, but with the default collection locked or missing the
    // answer is failure, since a hidden item may remain.
    if (!found.items)
        return nothingFound(session, KeychainStatus::success);
    for (GList* node = found.items; node; node = node->next) {
        ErrorSlot error;
        // Stops at the first error; items deleted before it stay deleted, and a repeated call
        // searches afresh for what is left.
        if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, error.out()))
            return KeychainStatus::failure;
    }
    return KeychainStatus::success;
}
