// Runs against a real Secret Service (gnome-keyring on a private bus, see with_keyring.sh).
#include "platform/gtk/secret_keyring.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvane::session
