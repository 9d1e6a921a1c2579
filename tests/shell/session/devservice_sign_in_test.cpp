// Browser sign-in against the local reference service in test mode: a stand-in xdg-open
// follows the sign-in page's redirect back to the real listener, and the real exchange
// obtains a token the service accepts.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/fake/memory_keyring.h"
#include "platform/gtk/wait_for_opener.h"
#include "raw_http.h"
#include "session/exchange.h"
#include "session/login.h"

namespace corvane::session {
namespace {

namespace fs = std::filesystem;

// Runs the service as a child process for the lifetime of the object. If starting it fails,
// origin() stays empty, so each test asserts that it is not empty before going on.
class DevService {
 public:
  DevService() : dir_(fs::temp_directory_path() / ("devservice-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, so the parent can read the address
    // the service prints.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string db = (dir_ / "db.sqlite").string();
    // Port 0 lets the system choose a free port, and the real one is read from the first line of
    // output.
    const char* argv[] = {DEVSERVICE_PATH, "--listen", "127.0.0.1:0", "--db", db.c_str(), "--test-mode", nullptr};
    // On failure the pid is reset to 0, so the destructor neither signals nor waits for a process
    // that does not exist.
    if (posix_spawn(&pid_, DEVSERVICE_PATH, &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // First line: "listening on http://127.0.0.1:PORT".
    std::string line;
    // Reads one byte at a time to stop right at the newline. The parent has closed its own write
    // end by now, so a child that exits early ends the loop instead of blocking it.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    auto at = line.find("http://");
    if (at != std::string::npos) origin_ = line.substr(at);
  }
  ~DevService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // Comes after waitpid, so the service has ended before its database is deleted.
    fs::remove_all(dir_);
  }
  const std::string& origin() const { return origin_; }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  pid_t pid_ = 0;
  std::string origin_;
};

// The account's e-mail comes with the sign-in URL, as the service's test mode allows.
void put_stand_in_xdg_open(const fs::path& dir) {
  fs::create_directories(dir / "bin");
  auto script = dir / "bin" / "xdg-open";
  // The address is added with "&", so the sign-in URL must already have a query. The -L option
  // makes curl follow the redirect to the listener, and exec makes curl's exit status that of the
  // script.
  std::ofstream(script) << "#!/bin/sh\nexec curl -sS -L -o /dev/null --max-time 20 \"$1&email=signin%40example.com\"\n";
  ::chmod(script.c_str(), 0755);
}

TEST(DevServiceSignIn, StandInBrowserSignsInAndTheTokenWorks) {
  DevService service;
  ASSERT_FALSE(service.origin().empty());
  put_stand_in_xdg_open(service.dir());
  // Copied into a string because the setenv below may invalidate the pointer getenv returned. PATH
  // must be set for this to work.
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", ((service.dir() / "bin").string() + ":" + old_path).c_str(), 1);

  LoginCancel cancel;
  BrowserSignIn sign_in;
  sign_in.origin = *parse_service_origin(service.origin());
  sign_in.cancel = &cancel;
  sign_in.open_browser = [](const std::string& url) { return platform::run_xdg_open_and_wait(url).has_value(); };
  platform::MemoryKeyring keyring;
  SessionStore store(keyring, "com.corvane.Vault", "app-session");
  // The stub is first in PATH only during this call. The old value is restored before the ASSERT,
  // which would otherwise return early and leave the stub in place for later tests.
  auto done = login(sign_in, store);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(done) << done.error();

  auto token = store.load();
  ASSERT_TRUE(token);
  httplib::Client client(service.origin());
  auto me = client.Get("/api/account/me", {{"Authorization", "Bearer " + *token}, {"X-Vault-Request", "1"}});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200) << me->body;
  EXPECT_NE(me->body.find("signin@example.com"), std::string::npos) << me->body;
}

TEST(DevServiceSignIn, ACodeIsGoodForOneExchange) {
  DevService service;
  ASSERT_FALSE(service.origin().empty());
  LoginCancel cancel;
  BrowserSignIn sign_in;
  sign_in.origin = *parse_service_origin(service.origin());
  sign_in.cancel = &cancel;
  // The browser part by hand: the service's redirect goes to the listener.
  sign_in.open_browser = [&](const std::string& url) {
    httplib::Client client(service.origin());
    // The client does not follow redirects by default, so the 302 and its Location header can be
    // read here. The URL must begin with the service's origin, which is cut off to leave the path.
    auto page = client.Get(url.substr(service.origin().size()) + "&email=once%40example.com");
    if (!page || page->status != 302) return false;
    std::string location = page->get_header_value("Location");
    unsigned port = static_cast<unsigned>(std::stoul(location.substr(17)));
    // A separate thread lets open_browser return without waiting for the listener's reply. It may
    // outlive this call, so port and target are captured by value.
    std::thread([port, target = location.substr(location.find("/cb"))] { testing::raw_get(port, target); }).detach();
    return true;
  };
  auto code = browser_sign_in(sign_in);
  ASSERT_TRUE(code) << code.error();
  auto first = exchange_code(sign_in.origin, code->code, code->verifier);
  ASSERT_TRUE(first) << first.error();
  // Sends the same code and verifier again, so only the earlier use can explain the refusal.
  auto again = exchange_code(sign_in.origin, code->code, code->verifier);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "This sign-in code is invalid or has expired. Please sign in again.");
}

}  // namespace
}  // namespace corvane::session
