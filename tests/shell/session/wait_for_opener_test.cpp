/*
 * Runs the launcher against a shell script named xdg-open and checks what it reports when the
 * opener exits cleanly, exits with a status, outlives the grace time or cannot be started. The
 * script is found through PATH, which belongs to the whole process, so each test changes it and
 * puts it back before the next one runs.
 */
#include "platform/gtk/wait_for_opener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

// Puts a stand-in xdg-open with the given shell body first on PATH for the test's duration.
class StandInOpener {
 public:
  // The folder name depends only on the process id, so two of these alive at once would share one
  // script. The tests keep each in its own scope.
  explicit StandInOpener(const std::string& body)
      : dir_(std::filesystem::temp_directory_path() / ("xdg-open-" + std::to_string(::getpid()))),
        old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    std::filesystem::create_directories(dir_);
    auto script = dir_ / "xdg-open";
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~StandInOpener() {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string old_path_;
};

TEST(WaitForOpener, ReportsTheOpenersExit) {
  {
    // $0 is the script's own path, so "seen" lands in dir(), and printf '%s' adds no newline to
    // the recorded argument.
    StandInOpener opener("printf '%s' \"$1\" > \"$(dirname \"$0\")/seen\"; exit 0");
    ASSERT_TRUE(run_xdg_open_and_wait("https://vault.example.com/a b?x=1&y=$HOME"));
    std::ifstream seen(opener.dir() / "seen");
    std::string arg((std::istreambuf_iterator<char>(seen)), {});
    EXPECT_EQ(arg, "https://vault.example.com/a b?x=1&y=$HOME");  // one argument, no shell
  }
  {
    StandInOpener opener("exit 3");
    auto result = run_xdg_open_and_wait("https://vault.example.com/");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "xdg-open exited with status 3");
  }
  {
    // Still running after the grace, like a browser started in the foreground.
    StandInOpener opener("sleep 2");
    // The limit of 1500 ms lies between the 200 ms grace and the script's 2 s sleep, so waiting
    // for the exit would fail it.
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(run_xdg_open_and_wait("https://vault.example.com/", 200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  }
}

TEST(WaitForOpener, TheOpenerInheritsNoOpenDescriptors) {
  // Like the sign-in listener's socket: a browser started by xdg-open must not keep it open.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Descriptors 0 to 2 are the standard streams, which the script may well have open, so the probe
  // needs a higher number.
  ASSERT_GE(fd, 3);
  // $$ is the script shell's process id; status 7 means the socket's number is open there.
  StandInOpener opener("[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && exit 7; exit 0");
  auto result = run_xdg_open_and_wait("https://vault.example.com/");
  ::close(fd);
  EXPECT_TRUE(result) << result.error();
}

TEST(WaitForOpener, MissingOpenerIsAnError) {
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent", 1);
  // The result is kept and PATH restored before any assertion, because a failed ASSERT leaves the
  // test at once.
  auto result = run_xdg_open_and_wait("https://vault.example.com/");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("could not start xdg-open: ")) << result.error();
}

}  // namespace
}  // namespace corvane::platform
