/*
 * Runs the real service binary as a child process and gives the tests an HTTP client for it.
 * start() launches it on a free loopback port and learns the address from the first line it
 * prints, so client() and raw_exchange() need start() to have succeeded. Test calls go through
 * request(), which turns each HTTP reply into a Reply, and api() adds the header the vault
 * endpoints expect. The sign-in helpers build on these: a code from the sign-in page is exchanged
 * for a token, and a vault is set up if wanted. The child process and its temporary directory last
 * no longer than the ServiceProcess.
 */
#include "service_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "codec.h"

namespace devservice_test {
namespace {

// args[0] must be the path of the binary, as execv does not search PATH. The pointer array is
// built before fork, so the child has nothing left to allocate.
pid_t spawn(const std::vector<std::string>& args, int stdout_fd) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The copy made by dup2 does not inherit close-on-exec, so stdout survives execv while the
    // original descriptor is closed.
    if (stdout_fd >= 0) dup2(stdout_fd, STDOUT_FILENO);
    execv(argv[0], argv.data());
    // _exit skips the parent's exit handlers and buffered output, which the child would otherwise
    // run and print a second time.
    _exit(127);
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

// The limit covers the whole line, not each byte. Reading one byte at a time leaves anything after
// the newline in the pipe.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.empty() || line.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("devservice did not report its address");
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the loop's deadline check, which decides
    // whether to give up.
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) throw std::runtime_error("devservice exited before listening");
    line += c;
  }
  return line;
}

}  // namespace

// An absent header and an empty one both give an empty string.
std::string Reply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

ServiceProcess::ServiceProcess() {
  std::string pattern = (std::filesystem::temp_directory_path() / "devservice-test-XXXXXX").string();
  // mkdtemp writes the final name over the X characters in place, so it needs the string's own
  // buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

ServiceProcess::~ServiceProcess() {
  stop();
  // With an error code remove_all does not throw, which matters in a destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void ServiceProcess::start() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Port 0 lets the system pick a free port, so test processes can run side by side.
  std::vector<std::string> args{DEVSERVICE_BIN, "--listen", "127.0.0.1:0", "--db", (dir_ / "service.db").string()};
  args.insert(args.end(), extra_args_.begin(), extra_args_.end());
  pid_ = spawn(args, fds[1]);
  // The parent must drop its write end. Otherwise a child that dies early would never cause end of
  // file, and read_line would wait out its 20 seconds.
  close(fds[1]);
  stdout_fd_ = fds[0];
  std::string line = read_line(stdout_fd_, std::chrono::seconds(20));
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(^listening on http://([0-9.]+):([0-9]+)\n$)")))
    throw std::runtime_error("unexpected first line: " + line);
  host_ = m[1];
  port_ = std::stoi(m[2]);
}

// Can be called repeatedly: the members are reset to -1, so a later call does not signal a process
// id that has since been reused. It waits until the child is gone.
void ServiceProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
  }
}

httplib::Client ServiceProcess::client() const {
  httplib::Client c(host_, port_);
  c.set_connection_timeout(10);
  c.set_read_timeout(30);
  return c;
}

// Sends the text byte for byte, for requests an HTTP client would not produce. It reads until the
// service closes the connection, so the request should ask for that. An incomplete write gives an
// empty result.
std::string ServiceProcess::raw_exchange(const std::string& request_text) const {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("connect failed");
  }
  std::string out;
  if (write(fd, request_text.data(), request_text.size()) == ssize_t(request_text.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  }
  close(fd);
  return out;
}

// Blocks until the process ends. Returns its exit status, or -1 if a signal killed it; 127 can
// mean that the binary could not be started.
int ServiceProcess::run_to_exit(const std::vector<std::string>& args) {
  std::vector<std::string> full{DEVSERVICE_BIN};
  full.insert(full.end(), args.begin(), args.end());
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = spawn(full, devnull);
  close(devnull);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string random_b64(std::size_t n) { return devservice::base64_encode(devservice::random_bytes(n)); }

// The S256 challenge of PKCE: the service can hash the verifier it gets later and compare.
std::string challenge_of(const std::string& verifier) {
  return devservice::base64url_encode(devservice::sha256(verifier));
}

// 32 bytes become 64 hex characters, within the 43 to 128 that PKCE allows.
std::string random_verifier() { return devservice::hex(devservice::random_bytes(32)); }

Reply ServiceTest::request(const std::string& method, const std::string& path, const json* body,
                           const std::string& token, httplib::Headers extra) {
  auto client = service.client();
  httplib::Headers headers = std::move(extra);
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = headers;
  if (body) {
    req.body = body->dump();
    req.set_header("Content-Type", "application/json");
  }
  auto result = client.send(req);
  // A transport failure throws. HTTP error statuses are returned, since many tests expect them.
  if (!result) throw std::runtime_error("request failed: " + httplib::to_string(result.error()));
  // Parsing without exceptions marks text that is not JSON as discarded, and the next line turns
  // that into null. The original text stays in raw.
  Reply reply{result->status, json::parse(result->body, nullptr, false), result->headers, result->body};
  if (reply.body.is_discarded()) reply.body = nullptr;
  return reply;
}

Reply ServiceTest::api(const std::string& method, const std::string& path, const std::string& token,
                       const json& body) {
  // A null body means that none is sent, while an empty object still goes out as {}.
  return request(method, path, body.is_null() ? nullptr : &body, token, {{"X-Vault-Request", "1"}});
}

std::string ServiceTest::sign_in_code(const std::string& email, const std::string& challenge) {
  // Nothing has to listen here: the client does not follow the redirect, and the code is read from
  // the Location header. As the address already has a query, the code is appended with "&".
  std::string redirect = "http://127.0.0.1:4711/cb?state=s1";
  Reply r = request("GET", "/account/ext-auth?redirect=" + percent_encode(redirect) +
                               "&code_challenge=" + challenge + "&email=" + percent_encode(email));
  EXPECT_EQ(r.status, 302);
  std::string location = r.header("Location");
  EXPECT_TRUE(location.starts_with(redirect + "&code=")) << location;
  return location.substr(location.find("&code=") + 6);
}

Reply ServiceTest::exchange(const std::string& code, const std::string& verifier) {
  return api("POST", "/api/account/app-token", "", json{{"code", code}, {"verifier", verifier}, {"client", "vault"}});
}

Session ServiceTest::sign_in(const std::string& email) {
  // The same verifier must serve both steps: its hash goes to the sign-in page, the verifier
  // itself to the exchange.
  std::string verifier = random_verifier();
  Reply r = exchange(sign_in_code(email, challenge_of(verifier)), verifier);
  EXPECT_EQ(r.status, 200) << r.raw;
  return Session{email, r.body.value("token", "")};
}

// Sets up the vault with the fixture's fixed master_auth_key. For a further session on the same
// account the tests call sign_in, as the vault already exists.
Session ServiceTest::sign_in_with_vault(const std::string& email) {
  Session s = sign_in(email);
  json setup{{"salt", random_b64(16)},
             {"iterations", 3},
             {"masterAuthKey", master_auth_key},
             {"wrappedVaultKey", random_b64(48)},
             {"wrappedVaultKeyIv", random_b64(12)}};
  Reply r = api("POST", "/api/vault/setup", s.token, setup);
  EXPECT_EQ(r.status, 200) << r.raw;
  return s;
}

}  // namespace devservice_test
