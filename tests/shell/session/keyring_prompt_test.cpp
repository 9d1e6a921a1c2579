// The keyring as users have it: a locked or missing default collection, and the desktop's
// prompt answered or cancelled. Each test starts its own gnome-keyring on the private bus of
// with_prompt_keyring.sh, with a fresh data folder, and points it at gcr's mock prompter,
// which stands in for the system prompter and answers as a user would.
#include <gcr/gcr-base.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/gtk/secret_keyring.h"
#include "session/session_store.h"

namespace corvane::session {
namespace {

constexpr const char* service = "com.corvane.Vault";
constexpr const char* account = "app-session";
constexpr const char* password = "keyring password";
constexpr const char* lead = "could not save session securely: Couldn't access platform secure storage: ";

class KeyringPrompt : public testing::Test {
 protected:
  static void SetUpTestSuite() { prompter_ = gcr_mock_prompter_start(); }
  static void TearDownTestSuite() { gcr_mock_prompter_stop(); }

  void TearDown() override {
    EXPECT_FALSE(gcr_mock_prompter_is_expecting()) << "a prompt the test expected was never shown";
    // The next test talks to a new daemon: drop libsecret's shared connection to this one.
    secret_service_disconnect();
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    std::filesystem::remove_all(data_);
  }

  // A daemon with no keyring at all, or (with a password) one whose login collection exists
  // and is unlocked, as after a desktop login.
  void start_daemon(const char* unlock_password) {
    data_ = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / ("data-" + std::to_string(++runs_));
    std::filesystem::create_directories(data_);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    daemon_ = fork();
    ASSERT_GE(daemon_, 0);
    if (daemon_ == 0) {
      dup2(input[0], 0);
      close(input[1]);
      setenv("XDG_DATA_HOME", data_.c_str(), 1);
      setenv("GNOME_KEYRING_TEST_PROMPTER", prompter_, 1);
      const char* mode = unlock_password ? "--unlock" : "--start";
      execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", mode, "--components=secrets", nullptr);
      _exit(127);
    }
    close(input[0]);
    if (unlock_password) {
      ASSERT_GT(write(input[1], unlock_password, std::strlen(unlock_password)), 0);
    }
    close(input[1]);
    // Ready once it owns the Secret Service name; asking earlier would have D-Bus start
    // another daemon, one that knows nothing of the mock prompter.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
      GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "NameHasOwner",
                                                    g_variant_new("(s)", "org.freedesktop.secrets"),
                                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                    nullptr);
      if (owner) {
        g_variant_get(owner, "(b)", &ready);
        g_variant_unref(owner);
      }
      if (!ready) g_usleep(50000);
    }
    g_object_unref(bus);
    ASSERT_TRUE(ready) << "gnome-keyring-daemon did not come up";
  }

  // Locks every collection, as the desktop does when the user locks the keyring.
  static void lock_keyring() {
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
    ASSERT_TRUE(secrets);
    GList* collections = secret_service_get_collections(secrets);
    GList* locked = nullptr;
    EXPECT_GE(secret_service_lock_sync(secrets, collections, nullptr, &locked, nullptr), 1);
    g_list_free_full(locked, g_object_unref);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(secrets);
  }

  static bool has_default_collection() {
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    SecretCollection* found = secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT,
                                                               SECRET_COLLECTION_NONE, nullptr, nullptr);
    g_object_unref(secrets);
    if (!found) return false;
    g_object_unref(found);
    return true;
  }

  platform::SecretKeyring keyring_;

 private:
  static inline const char* prompter_ = nullptr;
  static inline int runs_ = 0;
  pid_t daemon_ = -1;
  std::filesystem::path data_;
};

TEST_F(KeyringPrompt, LockedKeyringIsUnlockedThroughItsPromptToSaveTheSession) {
  start_daemon(password);
  lock_keyring();
  SessionStore store(keyring_);
  gcr_mock_prompter_expect_password_ok(password, nullptr);
  auto saved = store.save("tok-locked");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(store.load(), "tok-locked");
  EXPECT_EQ(*keyring_.read(service, account), "tok-locked");  // unlocked now: no second prompt
}

TEST_F(KeyringPrompt, CancelledUnlockFailsWithASentenceAndKeepsTheSlot) {
  start_daemon(password);
  SessionStore store(keyring_);
  ASSERT_TRUE(store.save("before-lock"));
  lock_keyring();

  gcr_mock_prompter_expect_password_cancel();
  auto saved = store.save("after-lock");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::string(lead) + "the unlock prompt was cancelled, so the keyring stayed locked.");
  EXPECT_EQ(store.load(), "before-lock");

  // The next start reads through the same prompt: answered, the stored session is back.
  gcr_mock_prompter_expect_password_ok(password, nullptr);
  SessionStore next_start(keyring_);
  EXPECT_EQ(next_start.load(), "before-lock");
}

TEST_F(KeyringPrompt, LockedSessionIsNoSessionWhenTheReadPromptIsCancelled) {
  start_daemon(password);
  ASSERT_TRUE(SessionStore(keyring_).save("stored"));
  lock_keyring();
  gcr_mock_prompter_expect_password_cancel();
  SessionStore store(keyring_);
  EXPECT_EQ(store.load(), std::nullopt);
}

TEST_F(KeyringPrompt, MissingDefaultCollectionIsCreatedThroughItsPrompt) {
  start_daemon(nullptr);
  ASSERT_FALSE(has_default_collection());
  SessionStore store(keyring_);
  gcr_mock_prompter_expect_password_ok("new keyring password", nullptr);
  auto saved = store.save("tok-new");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(has_default_collection());
  EXPECT_EQ(*keyring_.read(service, account), "tok-new");
}

TEST_F(KeyringPrompt, CancelledCreationFailsWithASentenceAndLeavesNoSession) {
  start_daemon(nullptr);
  SessionStore store(keyring_);
  gcr_mock_prompter_expect_password_cancel();
  auto saved = store.save("tok-new");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            std::string(lead) + "the prompt to create a keyring was cancelled, so there is no keyring to save to.");
  EXPECT_EQ(store.load(), std::nullopt);
  EXPECT_FALSE(has_default_collection());
}

}  // namespace
}  // namespace corvane::session
