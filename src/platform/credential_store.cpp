#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <utility>

namespace orvix {
namespace {

const SecretSchema* credential_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.quolvane.Credential";
        // Entries are found by their attributes alone, whoever stored them.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ItemsFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Attributes = std::unique_ptr<GHashTable, TableUnref>;
using Result = std::unique_ptr<GAsyncResult, ObjectUnref>;

// The store's connection, kept for the process: opening one costs a session
// with the store and a run of the bus's own threads, once per access when
// every device request reads the terminal's identity. Every read still asks
// the store, so its lock state and entries are seen as they are now.
//
// Its objects listen to the bus under a main context of their own, and
// dropping one of an access's objects leaves a small task there: one access
// at a time owns that context and runs it until empty before letting go.
class StoreAccess {
public:
    StoreAccess() : lock_(kept().lock) { g_main_context_push_thread_default(kept().context); }
    ~StoreAccess() {
        while (g_main_context_iteration(kept().context, FALSE)) {
        }
        g_main_context_pop_thread_default(kept().context);
    }
    StoreAccess(const StoreAccess&) = delete;
    StoreAccess& operator=(const StoreAccess&) = delete;

    // Starts an asynchronous call with a callback that keeps its result, and
    // runs the context until the call has answered.
    template <typename Start>
    Result wait(Start start) {
        GAsyncResult* result = nullptr;
        start(
            +[](GObject*, GAsyncResult* answered, gpointer out) {
                *static_cast<GAsyncResult**>(out) = G_ASYNC_RESULT(g_object_ref(answered));
            },
            static_cast<gpointer>(&result));
        while (result == nullptr) g_main_context_iteration(kept().context, TRUE);
        return Result(result);
    }

    // The kept connection, or a new one when none is kept; null when the
    // store cannot be reached.
    SecretService* service() {
        if (!kept().service) {
            const auto result = wait([](GAsyncReadyCallback done, gpointer out) {
                secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, done, out);
            });
            GError* error = nullptr;
            kept().service.reset(secret_service_open_finish(result.get(), &error));
            g_clear_error(&error);
            fresh_ = true;
        }
        return kept().service.get();
    }

    // Called when the store answered a call with an error: its session may
    // belong to a store that went away, so the next access opens a new one.
    // True when the connection was kept from an earlier access and the call
    // is worth one more try on a new one.
    bool forget_service() {
        kept().service.reset();
        return !std::exchange(fresh_, true);
    }

private:
    struct Kept {
        std::mutex lock;
        GMainContext* context = g_main_context_new();
        Service service;
    };
    // Never destroyed: accesses may still run while the process ends.
    static Kept& kept() {
        static Kept* const connection = new Kept;
        return *connection;
    }

    std::scoped_lock<std::mutex> lock_;
    bool fresh_ = false;
};

Attributes entry_attributes(const std::string& service, const std::string& user) {
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(attributes.get(), g_strdup("user"), g_strdup(user.c_str()));
    return attributes;
}

// Whether the default collection is locked; false when there is none yet
// (storing creates it), nothing when the store cannot tell.
std::optional<bool> default_collection_locked(StoreAccess& access, SecretService* service, bool& erred) {
    const auto result = access.wait([service](GAsyncReadyCallback done, gpointer out) {
        secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, done, out);
    });
    GError* error = nullptr;
    std::unique_ptr<SecretCollection, ObjectUnref> collection(secret_collection_for_alias_finish(result.get(), &error));
    if (error != nullptr) {
        g_error_free(error);
        erred = true;
        return std::nullopt;
    }
    return collection && secret_collection_get_locked(collection.get());
}

// Runs `body` (access, connection or null, set when the store answered with
// an error) on the kept connection; when that connection fails, once more on
// a new one.
template <typename Body>
auto with_store(Body body) {
    StoreAccess access;
    for (;;) {
        bool erred = false;
        auto outcome = body(access, access.service(), erred);
        if (!erred || !access.forget_service()) return outcome;
    }
}

std::expected<std::optional<std::string>, CredentialStoreError> read_entry(StoreAccess& access, SecretService* service,
                                                                           GHashTable* attributes, bool& erred) {
    if (service == nullptr) return std::unexpected(CredentialStoreError::read_failed);
    // Locked items are listed too (never unlocked here), so a locked store is
    // a failure rather than an empty one.
    const auto result = access.wait([&](GAsyncReadyCallback done, gpointer out) {
        secret_service_search(service, credential_schema(), attributes,
                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
                              done, out);
    });
    GError* error = nullptr;
    std::unique_ptr<GList, ItemsFree> items(secret_service_search_finish(service, result.get(), &error));
    if (error != nullptr) {
        g_error_free(error);
        erred = true;
        return std::unexpected(CredentialStoreError::read_failed);
    }
    if (!items) {
        // Nothing listed in a locked default collection may only mean that the
        // collection hides it: a locked store is a failure, never "absent".
        const auto locked = default_collection_locked(access, service, erred);
        if (!locked || *locked) return std::unexpected(CredentialStoreError::read_failed);
        return std::optional<std::string>{};
    }
    // Two entries for one name cannot be told apart.
    if (items->next != nullptr) return std::unexpected(CredentialStoreError::read_failed);
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) return std::unexpected(CredentialStoreError::read_failed);
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) return std::unexpected(CredentialStoreError::read_failed);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
}

}  // namespace

std::expected<std::optional<std::string>, CredentialStoreError> read_credential(std::string_view service_name,
                                                                                std::string_view user) {
    if (service_name.empty() || user.empty()) return std::unexpected(CredentialStoreError::open_failed);
    const auto attributes = entry_attributes(std::string(service_name), std::string(user));
    return with_store([&](StoreAccess& access, SecretService* service, bool& erred) {
        return read_entry(access, service, attributes.get(), erred);
    });
}

std::expected<void, CredentialStoreError> write_credential(std::string_view service_name, std::string_view user,
                                                           std::string_view text) {
    if (service_name.empty() || user.empty()) return std::unexpected(CredentialStoreError::open_failed);
    const std::string service_text(service_name);
    const auto attributes = entry_attributes(service_text, std::string(user));
    std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(text.data(), static_cast<gssize>(text.size()),
                                                                    "text/plain"));
    const std::string label = "Quolvane " + service_text;
    return with_store([&](StoreAccess& access, SecretService* service,
                          bool& erred) -> std::expected<void, CredentialStoreError> {
        if (service == nullptr) return std::unexpected(CredentialStoreError::write_failed);
        const auto result = access.wait([&](GAsyncReadyCallback done, gpointer out) {
            secret_service_store(service, credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                 label.c_str(), value.get(), nullptr, done, out);
        });
        GError* error = nullptr;
        const gboolean stored = secret_service_store_finish(service, result.get(), &error);
        if (error != nullptr) {
            g_error_free(error);
            erred = true;
        }
        if (!stored) return std::unexpected(CredentialStoreError::write_failed);
        return {};
    });
}

std::expected<void, CredentialStoreError> delete_credential(std::string_view service_name, std::string_view user) {
    if (service_name.empty() || user.empty()) return std::unexpected(CredentialStoreError::open_failed);
    const auto attributes = entry_attributes(std::string(service_name), std::string(user));
    return with_store([&](StoreAccess& access, SecretService* service,
                          bool& erred) -> std::expected<void, CredentialStoreError> {
        if (service == nullptr) return std::unexpected(CredentialStoreError::delete_failed);
        const auto result = access.wait([&](GAsyncReadyCallback done, gpointer out) {
            secret_service_clear(service, credential_schema(), attributes.get(), nullptr, done, out);
        });
        GError* error = nullptr;
        const gboolean removed = secret_service_clear_finish(service, result.get(), &error);
        if (error != nullptr) {
            g_error_free(error);
            erred = true;
            return std::unexpected(CredentialStoreError::delete_failed);
        }
        if (!removed) {
            // Nothing removed from a locked collection may only mean it was hidden.
            const auto locked = default_collection_locked(access, service, erred);
            if (!locked || *locked) return std::unexpected(CredentialStoreError::delete_failed);
        }
        return {};
    });
}

}  // namespace orvix
