/*
 * Checks how a session token moves between an in-memory slot and the keyring behind it. The first
 * load fills the slot from the keyring, a successful save fills it directly, and clear empties it
 * even if the keyring refuses the deletion. Every test shares one fake keyring with its store, so
 * it can change items or switch on failures after the store is built and count the reads.
 */
#include "session/session_store.h"

#include <gtest/gtest.h>

#include "platform/fake/memory_keyring.h"

namespace corvane::session {
namespace {

constexpr const char* service = "com.corvane.Vault";
constexpr const char* account = "app-session";

TEST(SessionStore, UsesTheApplicationIdAndAccount) {
  platform::MemoryKeyring keyring;
  SessionStore store(keyring);
  ASSERT_TRUE(store.save("tok"));
  EXPECT_EQ(keyring.get(service, account), "tok");
}

TEST(SessionStore, ReadsTheKeyringOnceAndAnswersFromTheSlot) {
  platform::MemoryKeyring keyring;
  keyring.put(service, account, "tok-1");
  SessionStore store(keyring);
  EXPECT_EQ(store.load(), "tok-1");
  keyring.put(service, account, "changed by another program");
  EXPECT_EQ(store.load(), "tok-1");
  EXPECT_EQ(keyring.reads(), 1);
}

TEST(SessionStore, UnusableItemsMeanNoSession) {
  struct Case {
    const char* name;
    std::optional<std::string> secret;
    std::optional<std::string> read_error;
  };
  // "\xC3\x28" is invalid UTF-8 because C3 opens a two-byte sequence and 28 is no continuation
  // byte.
  const Case cases[] = {
      {"missing item", std::nullopt, std::nullopt},
      {"empty secret", "", std::nullopt},
      {"not utf-8", std::string("\xC3\x28"), std::nullopt},
      {"read refused", "tok", "Couldn't access platform secure storage: locked"},
  };
  for (const auto& c : cases) {
    platform::MemoryKeyring keyring;
    // A nullopt secret leaves the keyring without an item, while "" stores an item that exists but
    // is empty. Both must load as no session.
    if (c.secret) keyring.put(service, account, *c.secret);
    keyring.fail_read = c.read_error;
    SessionStore store(keyring);
    EXPECT_EQ(store.load(), std::nullopt) << c.name;
  }
}

TEST(SessionStore, SavedTokenIsTheSessionWithoutReadingTheKeyring) {
  platform::MemoryKeyring keyring;
  SessionStore store(keyring);
  ASSERT_TRUE(store.save("new"));
  EXPECT_EQ(store.load(), "new");
  EXPECT_EQ(keyring.reads(), 0);
}

TEST(SessionStore, FailedWriteLeavesTheSlotAsItWas) {
  platform::MemoryKeyring keyring;
  keyring.put(service, account, "old");
  SessionStore store(keyring);
  // This load puts "old" in the slot before writes start failing, so the later check can tell an
  // untouched slot from one overwritten too early.
  ASSERT_EQ(store.load(), "old");
  keyring.fail_write = "Platform secure storage failure: disk full";
  auto saved = store.save("new");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "could not save session securely: Platform secure storage failure: disk full");
  EXPECT_EQ(store.load(), "old");

  SessionStore fresh(keyring);  // not loaded yet: a failed save must not mark it loaded
  EXPECT_FALSE(fresh.save("new"));
  EXPECT_EQ(fresh.load(), "old");

  // No item handle at all: the layer's text comes back without the lead.
  SessionStore unnamed(keyring, "", "app-session");
  auto no_entry = unnamed.save("new");
  ASSERT_FALSE(no_entry);
  EXPECT_EQ(no_entry.error(), "no keyring service name");
}

TEST(SessionStore, ClearEndsTheSessionEvenWhenDeletingFails) {
  platform::MemoryKeyring keyring;
  keyring.put(service, account, "tok");
  keyring.fail_remove = "Platform secure storage failure: gone";
  SessionStore store(keyring);
  store.clear();
  EXPECT_EQ(store.load(), std::nullopt);
  // Zero reads show that clear marks the slot as settled and empty. If load went back to the
  // keyring, the undeleted item would bring the session back.
  EXPECT_EQ(keyring.reads(), 0);
  EXPECT_EQ(keyring.get(service, account), "tok");  // survives until the next start

  keyring.fail_remove.reset();
  SessionStore next(keyring);
  ASSERT_TRUE(next.save("tok-2"));
  next.clear();
  EXPECT_EQ(next.load(), std::nullopt);
  EXPECT_EQ(keyring.get(service, account), std::nullopt);
}

}  // namespace
}  // namespace corvane::session
