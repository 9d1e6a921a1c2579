// Runs against a real Secret Service (gnome-keyring on a private bus, see with_keyring.sh).
#include "platform/gtk/secret_keyring.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "session/session_store.h"

namespace corvane::session {
namespace {

constexpr const char* service = "com.corvane.Vault";
constexpr const char* account = "app-session";

TEST(SecretKeyring, SavesLoadsAndClearsTheSession) {
  platform::SecretKeyring keyring;
  {
    SessionStore store(keyring);
    EXPECT_EQ(store.load(), std::nullopt);
    ASSERT_TRUE(store.save("tok \xE2\x82\xAC 1"));
    ASSERT_TRUE(store.save("tok-2"));  // replaces, never adds a second item
  }
  auto stored = keyring.read(service, account);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, "tok-2");

  SessionStore after_restart(keyring);
  EXPECT_EQ(after_restart.load(), "tok-2");
  after_restart.clear();
  EXPECT_EQ(after_restart.load(), std::nullopt);
  EXPECT_EQ(*keyring.read(service, account), std::nullopt);
  EXPECT_TRUE(keyring.remove(service, account));  // nothing left to delete is fine
}

TEST(SecretKeyring, EmptySecretIsNoSession) {
  platform::SecretKeyring keyring;
  ASSERT_TRUE(keyring.write(service, account, ""));
  SessionStore store(keyring);
  EXPECT_EQ(store.load(), std::nullopt);
  ASSERT_TRUE(keyring.remove(service, account));
}

TEST(SecretKeyring, OtherAccountsAreLeftAlone) {
  platform::SecretKeyring keyring;
  ASSERT_TRUE(keyring.write(service, "someone-else", "theirs"));
  SessionStore store(keyring);
  ASSERT_TRUE(store.save("mine"));
  store.clear();
  EXPECT_EQ(*keyring.read(service, "someone-else"), "theirs");
  ASSERT_TRUE(keyring.remove(service, "someone-else"));
}

// Runs last: it locks the collection, and unlocking again would need a prompt.
TEST(SecretKeyring, ZLockedCollectionFailsTheSaveAndKeepsTheSlot) {
  platform::SecretKeyring keyring;
  SessionStore store(keyring);
  ASSERT_TRUE(store.save("before-lock"));

  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(secrets) << (error ? error->message : "");
  SecretCollection* collection = secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection);
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GE(secret_service_lock_sync(secrets, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(secrets);

  auto saved = store.save("after-lock");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("could not save session securely: Couldn't access platform secure storage: "))
      << saved.error();
  EXPECT_EQ(store.load(), "before-lock");
  SessionStore fresh(keyring);
  EXPECT_EQ(fresh.load(), std::nullopt);  // a locked item is no session, and no prompt
}

}  // namespace
}  // namespace corvane::session
