/*
 * Starts xdg-open as a child process and polls it until it exits or the grace runs out. An exit
 * within the grace decides the result; after it the child counts as started and a detached thread
 * takes over the waiting.
 */
#include "platform/gtk/wait_for_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace corvane::platform {

std::expected<void, std::string> run_xdg_open_and_wait(const std::string& url, std::chrono::milliseconds grace) {
  std::string program = "xdg-open";
  // posix_spawnp wants an array of non-const char pointers, hence the named string and the cast.
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  // Only the standard streams go along: a browser started by xdg-open may outlive this call
  // and must not keep sockets such as the sign-in listener open.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected("could not start xdg-open: " + std::string(std::strerror(error)));
  // The steady clock keeps the grace the same length when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG returns 0 at once while the child still runs, which leads to the 20 ms sleep below.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status)) return std::unexpected("xdg-open exited with status " + std::to_string(WEXITSTATUS(status)));
      return std::unexpected(std::string("xdg-open ended abnormally"));
    }
    if (done < 0) return std::unexpected("could not wait for xdg-open: " + std::string(std::strerror(errno)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The blocking wait collects the exit status so that no zombie stays behind; pid is copied
  // because this function returns first.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace corvane::platform
