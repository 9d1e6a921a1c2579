/*
 * Stores, looks up and deletes secrets through libsecret, keyed by a service name and an account.
 * Each public method opens its own service connection, passes any failure back as a finished
 * sentence, and hands the work to the file-local helpers. Reading and removing go through the same
 * attribute search, while writing first makes sure the default collection exists and is unlocked.
 * The calls are synchronous, so a keyring prompt blocks the calling thread until it is answered.
 */
#include "platform/gtk/secret_keyring.h"

#include <libsecret/secret.h>

#include <memory>

namespace corvane::platform {
namespace {

// Leads for failures to reach or open the keyring: connecting, finding or unlocking the
// collection, or an item that stays locked. The other lead covers operations that fail after that.
constexpr const char* access_lead = "Couldn't access platform secure storage: ";
constexpr const char* failure_lead = "Platform secure storage failure: ";
constexpr const char* unlock_dismissed = "the unlock prompt was cancelled, so the keyring stayed locked.";
constexpr const char* create_dismissed = "the prompt to create a keyring was cancelled, so there is no keyring to save to.";

// DONT_MATCH_NAME makes a lookup compare only the attributes, so an item stored under another
// schema name is found too if its service and account match. Changing the attribute names would
// leave existing items unfindable.
const SecretSchema* generic_schema() {
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Deleter that drops one GObject reference, so a Ref must be given a reference the caller owns,
// not a borrowed one.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// The table borrows its keys and values: it has no free functions and points into the two strings
// passed in. Both must outlive this object, so don't build it from temporaries.
struct Attributes {
  GHashTable* table;
  Attributes(const std::string& service, const std::string& account)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Consumes the error: it is freed here and must not be used or freed again by the caller. A null
// error gives the lead followed by "unknown error".
std::string describe(const char* lead, GError* error) {
  std::string text = lead;
  text += error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Opens the session that secrets are transferred over and loads the collections up front. The
// returned Ref owns one reference to the service.
std::expected<Ref<SecretService>, std::string> connect() {
  GError* error = nullptr;
  auto flags = static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS);
  SecretService* service = secret_service_get_sync(flags, nullptr, &error);
  if (!service) return std::unexpected(describe(access_lead, error));
  return Ref<SecretService>(service);
}

// Matching items, locked ones included; with unlock, the keyring is asked to unlock them.
std::expected<GList*, std::string> search(SecretService* service, const std::string& name,
                                          const std::string& account, bool unlock_and_load) {
  Attributes attributes(name, account);
  GError* error = nullptr;
  auto flags = static_cast<SecretSearchFlags>(
      SECRET_SEARCH_ALL | (unlock_and_load ? SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS : 0));
  GList* items = secret_service_search_sync(service, generic_schema(), attributes.table, flags, nullptr, &error);
  // The error decides, not the list: a null list is also how GLib represents "no matches", which
  // is a success here. The caller owns the returned list and its items.
  if (error) return std::unexpected(describe(failure_lead, error));
  return items;
}

// The default collection, unlocked: a missing one is created and a locked one unlocked, each
// through the keyring's own prompt. A prompt the user dismissed ends with a sentence saying so.
std::expected<Ref<SecretCollection>, std::string> unlocked_default_collection(SecretService* service) {
  GError* error = nullptr;
  SecretCollection* found = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                             SECRET_COLLECTION_NONE, nullptr, &error);
  if (error) return std::unexpected(describe(access_lead, error));
  if (!found) {
    // The label libsecret itself gives a default collection it has to create.
    found = secret_collection_create_sync(service, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                          SECRET_COLLECTION_CREATE_NONE, nullptr, &error);
    if (!found) {
      if (error) g_error_free(error);
      return std::unexpected(std::string(access_lead) + create_dismissed);
    }
  }
  // Owned from here on, so each return below releases the collection or hands it to the caller.
  Ref<SecretCollection> collection(found);
  if (!secret_collection_get_locked(found)) return collection;
  GList* objects = g_list_append(nullptr, found);
  GList* unlocked = nullptr;
  secret_service_unlock_sync(service, objects, nullptr, &unlocked, &error);
  g_list_free(objects);
  // Noted before the list is freed. No error and nothing unlocked means the prompt was dismissed,
  // which is why the error is checked first below.
  const bool done = unlocked != nullptr;
  g_list_free_full(unlocked, g_object_unref);
  if (error) return std::unexpected(describe(access_lead, error));
  if (!done) return std::unexpected(std::string(access_lead) + unlock_dismissed);
  return collection;
}

// Frees the nodes and drops the reference held on each item; serves as the deleter for search
// results.
void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

}  // namespace

// No match yields an empty optional, not an error, so callers can tell "never stored" from
// "couldn't be read". If several items match, the first in the list is used.
std::expected<std::optional<std::string>, std::string> SecretKeyring::read(const std::string& name,
                                                                            const std::string& account) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto items = search(service->get(), name, account, true);
  if (!items) return std::unexpected(items.error());
  std::unique_ptr<GList, void (*)(GList*)> owned(*items, free_items);
  if (!*items) return std::optional<std::string>{};
  auto* item = static_cast<SecretItem*>((*items)->data);
  // The search asked for an unlock, but an item can come back still locked, and its secret is then
  // unavailable.
  if (secret_item_get_locked(item)) return std::unexpected(std::string(access_lead) + "the keyring item is locked");
  SecretValue* value = secret_item_get_secret(item);
  if (!value) return std::unexpected(std::string(failure_lead) + "the keyring item has no secret");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Built with the explicit length, so a secret containing zero bytes is kept whole. The copy must
  // be made before the value is released, since the bytes belong to it.
  std::string secret(bytes, length);
  secret_value_unref(value);
  return std::optional<std::string>{std::move(secret)};
}

std::expected<void, std::string> SecretKeyring::write(const std::string& name, const std::string& account,
                                                      const std::string& secret) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto collection = unlocked_default_collection(service->get());
  if (!collection) return std::unexpected(collection.error());
  GError* error = nullptr;
  Attributes attributes(name, account);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  // Without a configured label, name "app" and account "key" give "app key". The label is only
  // what keyring tools display; lookups go by the attributes.
  const std::string label = label_.empty() ? name + " " + account : label_;
  // REPLACE overwrites an item with the same attributes in this collection, so repeated writes
  // don't pile up duplicates.
  SecretItem* item = secret_item_create_sync(collection->get(), generic_schema(), attributes.table, label.c_str(), value,
                                             SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
  secret_value_unref(value);
  if (!item) return std::unexpected(describe(failure_lead, error));
  g_object_unref(item);
  return {};
}

// Deletes every match, and finding none counts as success. The search neither unlocks nor loads
// secrets, as deleting doesn't need their contents.
std::expected<void, std::string> SecretKeyring::remove(const std::string& name, const std::string& account) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto items = search(service->get(), name, account, false);
  if (!items) return std::unexpected(items.error());
  std::unique_ptr<GList, void (*)(GList*)> owned(*items, free_items);
  for (GList* node = *items; node; node = node->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &error)) {
      // Stops at the first failure; items deleted earlier in the loop stay deleted.
      return std::unexpected(describe(failure_lead, error));
    }
  }
  return {};
}

}  // namespace corvane::platform
