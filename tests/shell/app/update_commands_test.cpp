// The update commands and tasks against a stub service, real signatures and a fake installer.
#include "app/update_commands.h"

#include <unistd.h>

#include <future>
#include <map>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/commands.h"
#include "minisign_tool.h"
#include "platform/fake/fake_installer.h"
#include "test_app.h"

namespace corvane::app {
namespace {

using update::testing::base64;
using Log = std::vector<std::string>;

const std::string origin = "https://vault.example.com";
const std::string feed_url = origin + "/desktop/latest.json";
const std::string archive_url = origin + "/desktop/corvane-vault-1.3.0.tar.gz";

class UpdateCommands : public ::testing::Test {
 protected:
  // The two key pairs are made once and shared by the tests of this suite. The second stands for a
  // signer whose key the app is not configured with.
  static void SetUpTestSuite() {
    dir_ = update::testing::fresh_dir("commands");
    key_ = new update::testing::MinisignKey(dir_ / "key");
    other_ = new update::testing::MinisignKey(dir_ / "other");
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    // Only the public half of key_ goes into the settings, so archives signed with other_ must
    // fail the check.
    app_.ctx.updater_settings = {feed_url, base64(key_->public_key_file())};
    app_.ctx.installer = &installer_;
    // Stands in for the network: a URL with a stored reply gets it, and any other fails as if the
    // service were unreachable. Tests go offline by leaving a reply out or erasing it.
    app_.ctx.http_get = [this](const update::HttpRequest& r) -> std::expected<update::HttpReply, std::string> {
      auto it = replies_.find(r.url);
      if (it == replies_.end()) return std::unexpected(std::string("could not connect"));
      return it->second;
    };
  }
  // The feed offers version with an archive signed by signer.
  void offer(const std::string& version, const update::testing::MinisignKey& signer, const std::string& archive = "archive " ) {
    // The signature covers exactly the bytes served, for example "archive 1.3.0". The archive
    // address stays the same for each version, so a new offer replaces both the feed and the
    // archive of the one before.
    const std::string bytes = archive + version;
    replies_[archive_url] = {200, bytes};
    replies_[feed_url] = {200, nlohmann::json{{"version", version},
                                              {"notes", "Fixes."},
                                              {"platforms",
                                               {{"linux-x86_64-tar", {{"url", archive_url}, {"signature", base64(signer.sign(bytes))}}}}}}
                                   .dump()};
  }
  void minimum(const std::string& body) { replies_[origin + "/desktop/minimum.json"] = {200, body}; }

  static inline std::filesystem::path dir_;
  static inline update::testing::MinisignKey* key_ = nullptr;
  static inline update::testing::MinisignKey* other_ = nullptr;
  testing::TestApp app_;
  platform::FakeInstaller installer_;
  // Keyed by the full URL, and empty at the start of each test.
  std::map<std::string, update::HttpReply> replies_;
};

TEST_F(UpdateCommands, VersionStatusAndTheOpenVaultGate) {
  // No reply is stored yet: a service that cannot be reached must not lock the user out, so the
  // version counts as not outdated.
  auto unreachable = version_status_command(app_.ctx);
  ASSERT_TRUE(unreachable);
  EXPECT_EQ(*unreachable, (nlohmann::json{{"current", "1.2.3"}, {"outdated", false}, {"minimum", nullptr}, {"reason", nullptr}}));

  // The spaces around 1.4.0 are trimmed before comparing, and the answer shows the trimmed form.
  minimum(R"({"minimum":" 1.4.0 ","reason":"A security fix."})");
  auto gate = version_status_command(app_.ctx);
  EXPECT_EQ(*gate, (nlohmann::json{{"current", "1.2.3"}, {"outdated", true}, {"minimum", "1.4.0"}, {"reason", "A security fix."}}));

  // Gives the gate a launcher window to close.
  ASSERT_TRUE(app_.ctx.windows.open_launcher());
  app_.host.log.clear();
  auto refused = open_vault_command(app_.ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This version is no longer supported.");
  // The window changes are posted to the main thread, so the log stays empty until the posted work
  // runs.
  app_.host.run_posted();
  EXPECT_EQ(app_.host.log, (Log{"create outdated", "close main"}));

  // The start-up gate task does the same, and only when outdated.
  app_.host.log.clear();
  run_version_gate_check(app_.ctx);
  app_.host.run_posted();
  // The outdated window is already open and the launcher gone, so a second run only focuses it.
  EXPECT_EQ(app_.host.log, (Log{"focus outdated"}));
  // The minimum equals the running version 1.2.3, which is still supported.
  minimum(R"({"minimum":"1.2.3"})");
  app_.host.log.clear();
  run_version_gate_check(app_.ctx);
  app_.host.run_posted();
  EXPECT_TRUE(app_.host.log.empty());
}

TEST_F(UpdateCommands, CheckForUpdatesReportsTheOffer) {
  offer("1.3.0", *key_);
  auto info = check_for_updates_command(app_.ctx);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, (nlohmann::json{{"current", "1.2.3"}, {"available", true}, {"version", "1.3.0"}, {"notes", "Fixes."}}));

  // An offer of the running version is no update, and version and notes are then null.
  offer("1.2.3", *key_);
  EXPECT_EQ(*check_for_updates_command(app_.ctx),
            (nlohmann::json{{"current", "1.2.3"}, {"available", false}, {"version", nullptr}, {"notes", nullptr}}));

  // A version with two parts is refused with an error, not taken as 1.3.0.
  offer("1.3", *key_);
  EXPECT_EQ(check_for_updates_command(app_.ctx).error(),
            "refusing update: unparseable version 1.3 (expected major.minor.patch)");

  replies_.erase(feed_url);
  EXPECT_EQ(check_for_updates_command(app_.ctx).error(), "could not connect");
  // Without a public key the check stops with its own message, not the connection error seen just
  // before.
  app_.ctx.updater_settings.public_key.clear();
  EXPECT_EQ(check_for_updates_command(app_.ctx).error(),
            "This build has no update signing key, so it cannot check for or install updates.");
  // Checking only reports; even the good offer at the start staged nothing.
  EXPECT_TRUE(app_.ctx.pending_update.version() == std::nullopt);
}

TEST_F(UpdateCommands, StagingKeepsOnlyAVerifiedNewerUpdate) {
  offer("1.3.0", *other_);  // signed with a key this build does not trust
  run_update_staging(app_.ctx);
  // Running the posted work proves that no window was merely waiting to open.
  app_.host.run_posted();
  EXPECT_FALSE(app_.ctx.pending_update.version());
  EXPECT_TRUE(app_.host.log.empty());

  offer("1.2.3", *key_);
  run_update_staging(app_.ctx);
  EXPECT_FALSE(app_.ctx.pending_update.version());

  offer("1.3.0", *key_);
  run_update_staging(app_.ctx);
  // The update is already pending before the posted work opens the window that announces it.
  EXPECT_EQ(app_.ctx.pending_update.version(), "1.3.0");
  EXPECT_EQ(*pending_update_command(app_.ctx), "1.3.0");
  app_.host.run_posted();
  EXPECT_EQ(app_.host.log, (Log{"create update-ready"}));
  // Staging downloads and verifies but installs nothing; that waits for a restart or the exit.
  EXPECT_TRUE(installer_.installs.empty());

  // Once 1.3.0 lies installed, the same offer is no longer staged.
  (void)app_.ctx.pending_update.take();
  // The running version is still 1.2.3, so it is the installed version that makes the offer old
  // here.
  installer_.installed = "1.3.0";
  run_update_staging(app_.ctx);
  EXPECT_FALSE(app_.ctx.pending_update.version());
}

// A staged update is given up only once it is installed. A failed install leaves it pending, so
// the user can try again or put it off without another download.
TEST_F(UpdateCommands, RestartToUpdateKeepsTheUpdateWhenTheInstallFails) {
  EXPECT_EQ(restart_to_update_command(app_.ctx).error(), "No update is waiting.");
  offer("1.3.0", *key_);
  run_update_staging(app_.ctx);
  app_.host.run_posted();

  installer_.fail_install = "Corvane Vault is installed in /usr/lib/corvane-vault, which this account cannot change.";
  EXPECT_EQ(restart_to_update_command(app_.ctx).error(), installer_.fail_install);
  EXPECT_EQ(*pending_update_command(app_.ctx), "1.3.0");
  EXPECT_EQ(restart_to_update_command(app_.ctx).error(), installer_.fail_install);
  ASSERT_EQ(installer_.installs.size(), 2u);
  // Both attempts handed the installer the same archive, so the first failure did not damage the
  // staged copy.
  EXPECT_EQ(installer_.installs[0], installer_.installs[1]);
  EXPECT_EQ(installer_.restarts, 0);

  // Putting the update off closes its window but keeps the update itself.
  EXPECT_EQ(*update_later_command(app_.ctx), nullptr);
  EXPECT_FALSE(app_.host.has_window("update-ready"));
  EXPECT_EQ(*update_later_command(app_.ctx), nullptr);  // already closed
  EXPECT_EQ(*pending_update_command(app_.ctx), "1.3.0");

  installer_.fail_install.clear();
  // The fake installer installs and then refuses to restart, so the command returns an error
  // although 1.3.0 is in place.
  EXPECT_EQ(restart_to_update_command(app_.ctx).error(), "restart is not possible here");
  EXPECT_EQ(installer_.installed, "1.3.0");
  EXPECT_EQ(installer_.restarts, 1);
  // After the successful install nothing is pending, even though the restart failed.
  EXPECT_EQ(pending_update_command(app_.ctx).value(), nullptr);
}

// The signature is checked again at install time, so passing the check during staging is not
// enough.
TEST_F(UpdateCommands, AStagedUpdateWhoseArchiveChangedIsNotInstalled) {
  offer("1.3.0", *key_);
  run_update_staging(app_.ctx);
  auto staged = app_.ctx.pending_update.take();
  ASSERT_TRUE(staged);
  // Flips the lowest bit of the first byte, which is enough to break the signature.
  staged->archive[0] ^= 1;
  app_.ctx.pending_update.put(*staged);
  EXPECT_EQ(restart_to_update_command(app_.ctx).error(), "signature verification failed");
  EXPECT_TRUE(installer_.installs.empty());
  // The failed check puts the update back like any other failed install.
  EXPECT_EQ(*pending_update_command(app_.ctx), "1.3.0");
}

// Goes through the ways an install can fail first, none of which may reach the installer, and then
// lets one succeed while an older update is staged.
TEST_F(UpdateCommands, InstallUpdateInstallsAfreshAndDropsAnOlderStagedOne) {
  EXPECT_EQ(install_update_command(app_.ctx).error(), "could not connect");
  offer("1.2.3", *key_);
  EXPECT_EQ(install_update_command(app_.ctx).error(), "No update available.");
  offer("1.3.0", *other_);
  EXPECT_EQ(install_update_command(app_.ctx).error(), "the signature was made with a different key");
  // The feed still offers 1.3.0; only its archive is now missing.
  replies_[archive_url].status = 404;
  EXPECT_EQ(install_update_command(app_.ctx).error(), "Download request failed with status: 404");
  EXPECT_TRUE(installer_.installs.empty());

  offer("1.3.0", *key_);
  run_update_staging(app_.ctx);
  // 1.3.0 is staged while the feed has moved on to 1.3.1, so the command has to fetch the newer
  // one and not use what is staged.
  offer("1.3.1", *key_);
  // The restart is posted to the main thread; this thread plays the main loop meanwhile.
  auto result = std::async(std::launch::async, [this] { return install_update_command(app_.ctx); });
  while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) app_.host.run_posted();
  // The error concerns only the restart: the install has already happened, as the next lines show.
  EXPECT_EQ(result.get().error(), "restart is not possible here");
  EXPECT_EQ(installer_.installed, "1.3.1");
  EXPECT_EQ(installer_.installs, (Log{"archive 1.3.1"}));
  EXPECT_EQ(installer_.restarts, 1);
  EXPECT_FALSE(app_.ctx.pending_update.version());  // 1.3.0 must not follow at exit
}

TEST_F(UpdateCommands, ExitInstallsOnlyWhatIsNewerThanTheInstalledVersion) {
  offer("1.3.0", *key_);
  run_update_staging(app_.ctx);
  auto staged = app_.ctx.pending_update.take();
  ASSERT_TRUE(staged);

  // Something newer, 1.3.1, was installed after staging; installing 1.3.0 now would be a step
  // back.
  installer_.installed = "1.3.1";
  install_staged_update_at_exit(app_.ctx, *staged);
  EXPECT_TRUE(installer_.installs.empty());

  // With no installed version reported, the staged update goes in.
  installer_.installed.reset();
  install_staged_update_at_exit(app_.ctx, *staged);
  EXPECT_EQ(installer_.installs, (Log{"archive 1.3.0"}));
  EXPECT_EQ(installer_.restarts, 0);

  // Through the exit event: the pending update is taken and installed, nothing restarts.
  installer_.installed.reset();
  // Empties the record, so the single entry below must come from the exit event.
  installer_.installs.clear();
  app_.ctx.pending_update.put(*staged);
  ASSERT_TRUE(app_.host.run(host_events(app_.ctx, nullptr)));
  // Closing the main window ends the app, and its exit handler takes the pending update by itself.
  app_.host.user_closes("main");
  EXPECT_EQ(installer_.installs, (Log{"archive 1.3.0"}));
  EXPECT_FALSE(app_.ctx.pending_update.version());
  EXPECT_EQ(installer_.restarts, 0);
}

}  // namespace
}  // namespace corvane::app
