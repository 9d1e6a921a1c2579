/*
 * Drives the whole shell against a fake host, whose log records window operations in order. Most
 * tests start the app or open windows directly, clear the log, trigger one action and compare the
 * log exactly, so an extra, missing or reordered step fails. Window specs and evaluated scripts
 * are read back from the host's window table, which is keyed by label. Work that the app defers
 * stays in the worker queue or among the posted closures until a test looks at it or runs it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/application.h"
#include "app/scripts.h"
#include "platform/fake/fake_session_watch.h"
#include "test_app.h"

namespace corvane::app {
namespace {

using platform::NavigationDecision;
using testing::TestApp;
using Log = std::vector<std::string>;

// The log is compared as a whole, so the menu has to come before the launcher and no other window
// may open.
TEST(Setup, InstallsMenuThenOpensLauncherThenStartsBackgroundTasks) {
  TestApp app;
  auto status = app.host.run(host_events(app.ctx, nullptr));
  ASSERT_TRUE(status);
  EXPECT_EQ(app.host.log, (Log{"menu", "create main"}));
  // Both background tasks are still queued here: start-up hands them over and does not wait for
  // them.
  EXPECT_EQ(app.workers.queue.size(), 2u);

  const auto& main = app.host.windows.at("main").spec;
  EXPECT_EQ(main.url, "corvane://localhost/index.html");
  EXPECT_EQ(main.title, "Corvane Vault");
  EXPECT_EQ(main.width, 440);
  EXPECT_EQ(main.height, 600);
  EXPECT_FALSE(main.resizable);
  EXPECT_TRUE(main.centred);
  // The script is the marker alone here. A theme script follows it once the host reports a colour
  // scheme, as the light scheme test below shows.
  EXPECT_EQ(main.user_script, desktop_marker_script());
}

// Each failure must stop the steps after it: without a menu there is no window, and without a
// launcher no background task is queued. The host's error text comes back unchanged as the result
// of run().
TEST(Setup, MenuOrLauncherFailureAbortsStartUp) {
  TestApp menu_fails;
  menu_fails.host.fail_menu = true;
  EXPECT_EQ(menu_fails.host.run(host_events(menu_fails.ctx, nullptr)),
            (std::expected<int, std::string>(std::unexpected("cannot install menu"))));
  EXPECT_TRUE(menu_fails.host.windows.empty());

  TestApp launcher_fails;
  launcher_fails.host.failing_windows.insert("main");
  EXPECT_EQ(launcher_fails.host.run(host_events(launcher_fails.ctx, nullptr)),
            (std::expected<int, std::string>(std::unexpected("cannot create window"))));
  EXPECT_TRUE(launcher_fails.workers.queue.empty());
}

TEST(Menu, PrimaryMenuAndShortcuts) {
  // Flattens a menu into two lists: visible entries as "id=text" with "-" after each section, and
  // shortcuts as "accelerator=id". An entry without text shows up only in the second list.
  auto listed = [](const platform::Menu& menu) {
    std::pair<Log, Log> out;
    for (const auto& section : menu) {
      for (const auto& entry : section) {
        if (!entry.text.empty()) out.first.push_back(entry.id + "=" + entry.text);
        if (!entry.shortcut.empty()) out.second.push_back(entry.shortcut + "=" + entry.id);
      }
      out.first.push_back("-");
    }
    return out;
  };
  // No Hide, Hide Others or Edit items: they have no meaning in a Linux window.
  auto [shown, shortcuts] = listed(application_menu(Language::english));
  // The last "-" stands for a section with nothing visible in it. close_window has a shortcut but
  // no text, so it appears only among the shortcuts.
  EXPECT_EQ(shown, (Log{"lock=Lock", "settings=Settings", "-", "shortcuts=Keyboard Shortcuts",
                        "about=About Corvane Vault", "check_updates=Check for Updates\u2026", "-", "quit=Quit", "-",
                        "-"}));
  EXPECT_EQ(shortcuts, (Log{"<Primary>l=lock", "<Primary>comma=settings", "<Primary>question=shortcuts",
                            "<Primary>q=quit", "<Primary>w=close_window"}));

  auto [french, french_shortcuts] = listed(application_menu(Language::french));
  EXPECT_EQ(french, (Log{"lock=Verrouiller", "settings=Param\u00e8tres", "-", "shortcuts=Raccourcis clavier",
                         "about=\u00c0 propos de Corvane Vault", "check_updates=Rechercher des mises \u00e0 jour\u2026",
                         "-", "quit=Quitter", "-", "-"}));
  // Translation may change the texts only; accelerators and ids must stay the same in every
  // language.
  EXPECT_EQ(french_shortcuts, shortcuts);
}

TEST(Menu, LockAndSettingsGoToTheVaultPageFromAnyWindow) {
  TestApp app;
  ASSERT_TRUE(app.host.run(host_events(app.ctx, nullptr)));
  app.host.log.clear();
  // press() is true because the shortcut is bound, even when its action finds nothing to do. The
  // empty log is what shows that nothing happened.
  EXPECT_TRUE(app.host.press("<Primary>l", "main"));  // no vault window: nothing to lock
  EXPECT_TRUE(app.host.choose("Settings", "main"));
  EXPECT_TRUE(app.host.log.empty());

  app.ctx.windows.open_vault("token", "device");
  ASSERT_TRUE(app.ctx.windows.open_about());
  app.host.log.clear();
  EXPECT_TRUE(app.host.press("<Primary>l", "about"));
  EXPECT_TRUE(app.host.press("<Primary>comma", "vault"));
  // Lock only runs a script in the vault page, while Settings brings the vault window forward
  // first. The window the key was pressed in plays no part.
  EXPECT_EQ(app.host.log, (Log{"eval vault", "focus vault", "eval vault"}));
  EXPECT_EQ(app.host.windows.at("vault").evaluated,
            (Log{page_request_script(PageRequest::lock), page_request_script(PageRequest::settings)}));
}

TEST(Menu, KeyboardShortcutsWindowListsTheShortcutsInTheShellLanguage) {
  TestApp app;
  // The language has to be set before run(), since the menu is built during start-up.
  app.ctx.language = Language::french;
  ASSERT_TRUE(app.host.run(host_events(app.ctx, nullptr)));
  app.host.log.clear();
  EXPECT_TRUE(app.host.press("<Primary>question", "main"));
  EXPECT_EQ(app.host.log, (Log{"shortcuts main"}));
  ASSERT_TRUE(app.host.shortcuts);
  EXPECT_EQ(app.host.shortcuts->title, "Raccourcis clavier");
  Log listed;
  for (const auto& group : app.host.shortcuts->groups) {
    for (const auto& [accel, text] : group.shortcuts) listed.push_back(group.title + ": " + accel + " " + text);
  }
  // Every shortcut of the menu is listed, with what it does.
  for (const auto& section : application_menu(Language::french)) {
    for (const auto& entry : section) {
      if (entry.shortcut.empty()) continue;
      // The spaces around the accelerator make it match as a whole word, so "<Primary>q" is not
      // found inside "<Primary>question".
      EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const std::string& line) {
        return line.find(" " + entry.shortcut + " ") != std::string::npos;
      })) << entry.shortcut;
    }
  }
  // This one is in no menu section, so the window lists more than the menu's own shortcuts.
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Coffre: <Primary>f Rechercher dans le coffre"), listed.end());
}

TEST(SessionLock, TheSessionsLockAndSleepAskTheVaultPageOnceStarted) {
  TestApp app;
  platform::FakeSessionWatch watch;
  // The watch must be in the context before run(), because start-up is what begins listening to
  // it. Until then report() returns false.
  app.ctx.session_watch = &watch;
  EXPECT_FALSE(watch.report(platform::SessionEvent::screen_locked));  // not listening before start-up
  ASSERT_TRUE(app.host.run(host_events(app.ctx, nullptr)));
  app.host.log.clear();
  // True now means that a listener took the event, even though there is no vault page to ask.
  EXPECT_TRUE(watch.report(platform::SessionEvent::screen_locked));  // no vault window: nothing
  EXPECT_TRUE(app.host.log.empty());

  app.ctx.windows.open_vault("token", "device");
  app.host.log.clear();
  EXPECT_TRUE(watch.report(platform::SessionEvent::screen_locked));
  EXPECT_TRUE(watch.report(platform::SessionEvent::going_to_sleep));
  // Both events send the same session_lock request, which differs from the menu's lock request,
  // and neither brings the window forward.
  EXPECT_EQ(app.host.log, (Log{"eval vault", "eval vault"}));
  const std::string session_lock = page_request_script(PageRequest::session_lock);
  EXPECT_EQ(app.host.windows.at("vault").evaluated, (Log{session_lock, session_lock}));
}

TEST(Windows, TitlesInTheShellLanguageAndTheDesktopThemeForEveryPage) {
  TestApp app;
  app.ctx.language = Language::french;
  // Set before the windows are opened, because the scheme becomes part of the script a window is
  // created with.
  app.host.colour_scheme = platform::ColourScheme::light;
  ASSERT_TRUE(app.ctx.windows.open_about());
  EXPECT_EQ(app.host.windows.at("about").spec.title, "\u00c0 propos de Corvane Vault");
  ASSERT_TRUE(app.ctx.windows.open_outdated());
  EXPECT_EQ(app.host.windows.at("outdated").spec.title, "Mise \u00e0 jour requise");
  EXPECT_EQ(app.host.windows.at("outdated").spec.user_script,
            desktop_marker_script() + "\n" + desktop_theme_script(platform::ColourScheme::light));
}

// The first choice creates the about window and the second finds it open and focuses it. The
// unknown id adds nothing to the log.
TEST(Menu, AboutAndCheckForUpdatesShareOneAboutWindow) {
  TestApp app;
  ASSERT_TRUE(app.host.run(host_events(app.ctx, nullptr)));
  app.host.log.clear();
  EXPECT_TRUE(app.host.choose("About Corvane Vault", "main"));
  EXPECT_TRUE(app.host.choose("Check for Updates\u2026", "main"));
  on_menu_item(app.ctx, "quit_everything", "main");
  EXPECT_EQ(app.host.log, (Log{"create about", "focus about"}));
}

TEST(Menu, CtrlWClosesTheWindowItIsUsedInAndQuitClosesEvery) {
  TestApp app;
  ASSERT_TRUE(app.host.run(host_events(app.ctx, nullptr)));
  ASSERT_TRUE(app.ctx.windows.open_about());
  ASSERT_TRUE(app.ctx.windows.open_update_ready());
  app.host.log.clear();
  EXPECT_TRUE(app.host.press("<Primary>w", "about"));
  EXPECT_EQ(app.host.log, (Log{"close about"}));
  EXPECT_TRUE(app.host.press("<Primary>w", "about"));  // already gone: nothing else closes
  EXPECT_EQ(app.host.log, (Log{"close about"}));

  app.host.log.clear();
  // Quit closes the windows still open, whichever window it is chosen from. The about window is
  // already gone, so just two closes are logged.
  EXPECT_TRUE(app.host.choose("Quit", "update-ready"));
  EXPECT_EQ(app.host.log, (Log{"close main", "close update-ready"}));
  EXPECT_TRUE(app.host.windows.empty());
  EXPECT_TRUE(app.host.press("<Primary>q", "main"));  // with nothing open, quitting is a no-op
  // No menu entry has this accelerator, so press() reports false, unlike a bound shortcut with
  // nothing to do.
  EXPECT_FALSE(app.host.press("<Primary>r", "main"));
}

TEST(Windows, OpenOrFocusNeverDuplicates) {
  TestApp app;
  // The first pass creates both windows, the second must find them by label and focus them.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(app.ctx.windows.open_launcher());
    ASSERT_TRUE(app.ctx.windows.open_update_ready());
  }
  EXPECT_EQ(app.host.log, (Log{"create main", "create update-ready", "focus main", "focus update-ready"}));
  EXPECT_TRUE(app.host.windows.at("update-ready").spec.always_on_top);
  EXPECT_FALSE(app.host.windows.at("update-ready").spec.minimizable);
}

TEST(Windows, NewOutdatedWindowClosesMainVaultAndAboutOnlyOnce) {
  TestApp app;
  // The vault is opened before the launcher on purpose: opening it with the launcher present would
  // close the launcher, and this test needs main, vault and about open together.
  app.ctx.windows.open_vault("tok", "");  // the launcher is not open: nothing to close
  ASSERT_TRUE(app.ctx.windows.open_launcher());
  ASSERT_TRUE(app.ctx.windows.open_about());
  app.host.log.clear();

  ASSERT_TRUE(app.ctx.windows.open_outdated());
  // The outdated window is created before the others close, so there is no moment without a
  // window.
  EXPECT_EQ(app.host.log, (Log{"create outdated", "close main", "close vault", "close about"}));

  ASSERT_TRUE(app.ctx.windows.open_launcher());
  app.host.log.clear();
  ASSERT_TRUE(app.ctx.windows.open_outdated());
  // When the outdated window exists already, the call is a plain focus and closes nothing, so the
  // launcher opened since then stays.
  EXPECT_EQ(app.host.log, (Log{"focus outdated"}));
  EXPECT_TRUE(app.host.has_window("main"));
}

TEST(Windows, VaultGetsSessionThenMarkerAndReplacesLauncher) {
  TestApp app;
  ASSERT_TRUE(app.ctx.windows.open_launcher());
  app.host.log.clear();
  // The quote in the token checks that the session reaches the script builder unaltered, with the
  // escaping left to that builder.
  app.ctx.windows.open_vault("t\"ok", "dev-1");
  // The launcher closes only after the vault has been created, so a failed creation still leaves a
  // window to show the error in.
  EXPECT_EQ(app.host.log, (Log{"create vault", "close main"}));
  const auto& vault = app.host.windows.at("vault").spec;
  EXPECT_EQ(vault.user_script,
            vault_window_script({"https://vault.example.com", "t\"ok", "dev-1", "1.2.3"}));
  EXPECT_EQ(vault.url, "corvane://localhost/app.html");
  EXPECT_EQ(vault.min_width, 900);
  EXPECT_EQ(vault.min_height, 620);
  EXPECT_TRUE(vault.resizable);

  // Asking again only focuses; the launcher (reopened meanwhile) is left alone.
  ASSERT_TRUE(app.ctx.windows.open_launcher());
  app.host.log.clear();
  // The new token is not used: an open vault keeps the session it was created with.
  app.ctx.windows.open_vault("other", "");
  EXPECT_EQ(app.host.log, (Log{"focus vault"}));
}

TEST(Windows, VaultCreationFailureIsShownInTheLauncher) {
  TestApp app;
  ASSERT_TRUE(app.ctx.windows.open_launcher());
  app.host.failing_windows.insert("vault");
  app.ctx.windows.open_vault("tok", "");
  ASSERT_TRUE(app.host.has_window("main"));
  // The message is a fixed prefix followed by the host's own error text, shown by running a script
  // in the launcher.
  EXPECT_EQ(app.host.windows.at("main").evaluated,
            (Log{launcher_error_script("Could not open the vault: cannot create window")}));

  // Without a launcher the failure is shown nowhere.
  app.host.windows.clear();
  app.ctx.windows.open_vault("tok", "");
  EXPECT_TRUE(app.host.windows.empty());
}

TEST(Windows, SignOutSentinelClearsThenReopensLauncherThenClosesVault) {
  TestApp app;
  app.ctx.windows.open_vault("tok", "");
  app.host.log.clear();
  // The navigation itself is cancelled, as the address is a signal and not a page to load. Opening
  // and closing windows is posted, so the vault is not closed from inside its own navigation
  // callback.
  EXPECT_EQ(app.host.navigate("vault", "corvane://localhost/__desktop/signout"), NavigationDecision::cancel);
  EXPECT_TRUE(app.host.log.empty());  // window changes wait for the posted closure
  app.host.run_posted();
  EXPECT_EQ(app.host.log, (Log{"create main", "close vault"}));

  // A launcher that cannot be created still lets the vault close.
  app.ctx.windows.open_vault("tok", "");
  // Makes sure that no launcher exists, so sign-out has to try creating one and runs into the
  // failure.
  app.host.windows.erase("main");
  app.host.failing_windows.insert("main");
  app.host.log.clear();
  // The login page counts as a sign-out too, even with a query string after it.
  EXPECT_EQ(app.host.navigate("vault", "corvane://localhost/account/login?next=/app"), NavigationDecision::cancel);
  app.host.run_posted();
  EXPECT_EQ(app.host.log, (Log{"close vault"}));
}

TEST(Windows, PoliciesOpenOnlyWebAndMailLinksExternally) {
  TestApp app;
  app.ctx.windows.open_vault("tok", "");
  ASSERT_TRUE(app.ctx.windows.open_about());
  EXPECT_EQ(app.host.navigate("vault", "corvane://localhost/app.html#x"), NavigationDecision::allow);
  EXPECT_EQ(app.host.navigate("vault", "corvane://localhost/app"), NavigationDecision::cancel);
  EXPECT_EQ(app.host.navigate("about", "mailto:help@example.com"), NavigationDecision::cancel);
  EXPECT_EQ(app.host.navigate("about", "ssh://example.com"), NavigationDecision::cancel);
  // Three of the four navigations were cancelled, but only two reached the opener. The ssh link
  // was dropped, which the returned decision alone would not show.
  EXPECT_EQ(app.opener.opened, (Log{"https://vault.example.com/app", "mailto:help@example.com"}));

  app.opener.fail = true;  // a failing opener changes nothing
  EXPECT_EQ(app.host.navigate("about", "https://example.com"), NavigationDecision::cancel);
}

TEST(SecondLaunch, FocusesVaultElseLauncher) {
  TestApp app;
  on_second_launch(app.ctx);  // no window: nothing happens
  ASSERT_TRUE(app.ctx.windows.open_launcher());
  app.host.log.clear();
  on_second_launch(app.ctx);
  app.ctx.windows.open_vault("tok", "");
  // Opening the launcher after the vault leaves both windows open, so the focus that follows shows
  // which one is preferred.
  ASSERT_TRUE(app.ctx.windows.open_launcher());
  app.host.log.clear();
  on_second_launch(app.ctx);
  EXPECT_EQ(app.host.log, (Log{"focus vault"}));
  // Still two windows: a second launch focuses an existing one and creates none.
  EXPECT_EQ(app.host.windows.size(), 2u);
}

TEST(Exit, TakesStagedUpdateAndSavesWindowState) {
  auto dir = std::filesystem::temp_directory_path() / ("cv-exit-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  WindowStateStore store(dir / ".window-state.json");
  TestApp app;
  app.ctx.window_state = &store;
  // A staged update stands ready before start-up, so the check after exit can tell whether it was
  // taken.
  app.ctx.pending_update.put({update::Release{"1.3.0", {}, {}, "u", "s"}, "archive"});
  ASSERT_TRUE(app.host.run(host_events(app.ctx, nullptr)));

  // Closing the only window ends the app, which runs the exit steps. The state passed in is 440 by
  // 600 at x 30, y 40.
  app.host.user_closes("main", {440, 600, 30, 40, false, false});
  EXPECT_FALSE(app.ctx.pending_update.version());
  // A fresh store shows that the position was written to disk and not just kept in memory.
  WindowStateStore reread(store.file());
  reread.load();
  ASSERT_TRUE(reread.get("main"));
  EXPECT_EQ(reread.get("main")->x, 30);

  // The next launcher is placed where the last one was.
  app.ctx.window_state = &reread;
  ASSERT_TRUE(app.ctx.windows.open_launcher());
  ASSERT_TRUE(app.host.windows.at("main").spec.restore);
  EXPECT_EQ(app.host.windows.at("main").spec.restore->y, 40);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::app
