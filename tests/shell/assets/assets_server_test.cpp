// The loopback test server answers exactly what the store answers the custom scheme.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "app/asset_store.h"

extern char** environ;

namespace corvane::assets {
namespace {

// Runs the tool; the first line of its standard output is kept.
struct Tool {
  // A value above 0 means a child that still has to be reaped. wait() sets it back to -1, so the
  // destructor never signals a process id that has already been released.
  pid_t pid = -1;
  std::string first_line;
  int status = -1;

  // Returns once the tool has printed a full line or closed its output. A server that prints its
  // address is therefore ready to be asked when the constructor ends.
  explicit Tool(std::vector<std::string> args) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), CORVANE_ASSETS_BIN);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so they are taken only after the insert above,
    // which may move those strings.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, CORVANE_ASSETS_BIN, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or the read loop would never see end of file
    // when the tool exits without printing.
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') first_line += c;
    close(out[0]);
  }
  int wait() {
    if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
    return status;
  }
  ~Tool() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      wait();
    }
  }
};

TEST(AssetsServer, ServesTheSameBytesAndHeadersAsTheStore) {
  // Port 0 lets the system pick a free port; the printed line tells which one.
  Tool tool({"--listen", "127.0.0.1:0"});
  std::smatch m;
  ASSERT_TRUE(std::regex_match(tool.first_line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/)"))) << tool.first_line;
  httplib::Client client("127.0.0.1", std::stoi(m[1]));

  std::vector<std::string> paths = asset_keys();
  for (const char* extra : {"/", "/app", "/about", "/mistyped.js", "/deep/path/", "/index.html?x=1"}) paths.push_back(extra);
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    // Browsers ask for compressed bodies; the answer must still be the store's own bytes.
    auto res = client.Get(path.c_str(), {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(res);
    // The store is asked without the query: "/index.html?x=1" must be answered like "/index.html".
    AssetResponse expected = serve_asset(path.substr(0, path.find('?')));
    EXPECT_EQ(res->status, expected.status);
    EXPECT_EQ(res->get_header_value("Content-Type"), expected.content_type);
    EXPECT_EQ(res->has_header("Content-Security-Policy"), !expected.content_security_policy.empty());
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), expected.content_security_policy);
    EXPECT_FALSE(res->has_header("Content-Encoding"));
    EXPECT_EQ(res->body, expected.body);
  }
}

TEST(AssetsServer, RefusesBadListenArguments) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"--listen"}, {"--listen", "127.0.0.1"}, {"--listen", "127.0.0.1:http"}, {"--listen", "127.0.0.1:70000"},
           {"--port", "127.0.0.1:0"}}) {
    // Each list must end the tool with exit status 2 and nothing on standard output. 70000 is
    // above the highest port, 65535.
    Tool tool(args);
    int status = tool.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << ::testing::PrintToString(args);
    EXPECT_EQ(tool.first_line, "");
  }
}

}  // namespace
}  // namespace corvane::assets
