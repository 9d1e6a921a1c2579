// Runs against a real Secret Service (gnome-keyring on a private bus, see with_keyring.sh).
#include "platform/gtk/secret_keyring.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "session/session_store.h"

namespace corvane::session {
namespace {

// The tests share one keyring under these names, so each removes what it wrote; the first test
// expects to find no session.
constexpr const char* service = "com.corvane.Vault";
constexpr const char* account = "app-session";

TEST(SecretKeyring, SavesLoadsAndClearsTheSession) {
  platform::SecretKeyring keyring;
  {
    SessionStore store(keyring);
    EXPECT_EQ(store.load(), std::nullopt);
    // The bytes E2 82 AC are the euro sign in UTF-8; the spaces and the non-ASCII character check
    // that such a token can be saved.
    ASSERT_TRUE(store.save("tok \xE2\x82\xAC 1"));
    ASSERT_TRUE(store.save("tok-2"));  // replaces, never adds a second item
  }
  auto stored = keyring.read(service, account);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, "tok-2");

  // A new store has nothing in memory, so this load has to come from the keyring, as it would
  // after a restart.
  SessionStore after_restart(keyring);
  EXPECT_EQ(after_restart.load(), "tok-2");
  after_restart.clear();
  EXPECT_EQ(after_restart.load(), std::nullopt);
  // read() keeps two outcomes apart: the outer value says the keyring answered, the inner nullopt
  // that it holds no such item.
  EXPECT_EQ(*keyring.read(service, account), std::nullopt);
  EXPECT_TRUE(keyring.remove(service, account));  // nothing left to delete is fine
}

// An item with an empty secret does exist in the keyring, but load() must report it as no session
// rather than return an empty token.
TEST(SecretKeyring, EmptySecretIsNoSession) {
  platform::SecretKeyring keyring;
  ASSERT_TRUE(keyring.write(service, account, ""));
  SessionStore store(keyring);
  EXPECT_EQ(store.load(), std::nullopt);
  ASSERT_TRUE(keyring.remove(service, account));
}

// Both items have the same service and differ in the account, so clear() has to match on both
// attributes.
TEST(SecretKeyring, OtherAccountsAreLeftAlone) {
  platform::SecretKeyring keyring;
  ASSERT_TRUE(keyring.write(service, "someone-else", "theirs"));
  SessionStore store(keyring);
  ASSERT_TRUE(store.save("mine"));
  store.clear();
  EXPECT_EQ(*keyring.read(service, "someone-else"), "theirs");
  ASSERT_TRUE(keyring.remove(service, "someone-else"));
}

// The name the keyring manager shows, read back through the Secret Service by the attributes.
std::string label_of(const char* service_name, const char* account_name) {
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (!secrets) return "no service";
  // Created without destroy functions, so the table merely borrows the strings; the const_casts
  // are needed for the signature, and the unref below frees the table alone.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service_name));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account_name));
  GList* items = secret_service_search_sync(secrets, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  std::string label = "no item";
  // Reads the first match; a search without results gives a null list and keeps "no item".
  if (items) {
    gchar* text = secret_item_get_label(static_cast<SecretItem*>(items->data));
    label = text ? text : "";
    // The label is a copy owned by the caller, so it is freed once std::string has taken its own.
    g_free(text);
  }
  // Releases the reference to each item as well as the list; a null list is fine here.
  g_list_free_full(items, g_object_unref);
  g_object_unref(secrets);
  return label;
}

// Looking the item up by service and account alone shows that the label is for display and takes
// no part in finding it.
TEST(SecretKeyring, TheItemHasAHumanLabelAndIsFoundByItsAttributes) {
  platform::SecretKeyring keyring("Corvane Vault sign-in");
  ASSERT_TRUE(keyring.write(service, account, "tok"));
  EXPECT_EQ(label_of(service, account), "Corvane Vault sign-in");
  EXPECT_EQ(*keyring.read(service, account), "tok");
  ASSERT_TRUE(keyring.remove(service, account));
}

}  // namespace
}  // namespace corvane::session
