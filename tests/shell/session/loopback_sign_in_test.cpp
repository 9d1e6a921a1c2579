/*
 * Drives browser_sign_in() over real loopback sockets and checks which events end an attempt and
 * what it leaves behind. Most tests call start(), which runs the attempt on another thread,
 * catches the URL meant for the browser and takes the port and state from it; the test then plays
 * the browser, or a hostile local process, against that port. The outcome arrives through a
 * future, and the port is often probed afterwards to show that the listener is gone. A LoginCancel
 * is shared with the running attempt by pointer, so it has to outlive it.
 */
#include "session/loopback_sign_in.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "raw_http.h"
#include "session/callback.h"

namespace corvane::session {
namespace {

using namespace std::chrono_literals;
using testing::raw_exchange;
using testing::raw_get;

// A sign-in running on its own thread, with the port and state it handed to
// the "browser".
struct Running {
  // Comes from std::async, so destroying it blocks until the attempt ends. Tests declare their
  // LoginCancel before the Running, which keeps the cancel object alive through that wait.
  std::future<std::expected<SignInCode, std::string>> result;
  std::string url;
  unsigned port = 0;
  std::string state;

  // Carries the state as received, so a query such as "&code=x" yields a target that passes the
  // state check.
  std::string callback(const std::string& query) const { return "/cb?state=" + state + query; }
  // Waits without consuming the result; get() may be called once, after this returns true.
  bool ended_within(std::chrono::milliseconds limit) {
    return result.wait_for(limit) == std::future_status::ready;
  }
};

BrowserSignIn options_for(LoginCancel& cancel) {
  BrowserSignIn options;
  options.origin = *parse_service_origin("https://vault.example.com");
  options.cancel = &cancel;
  return options;
}

Running start(BrowserSignIn options) {
  // Shared because std::function needs a copyable callable and a promise is move-only. It also
  // keeps the promise alive if start() gives up while the attempt is still running.
  auto opened = std::make_shared<std::promise<std::string>>();
  options.open_browser = [opened](const std::string& url) {
    opened->set_value(url);
    return true;
  };
  Running run;
  // The async policy forces a real thread; a deferred task would not run until someone asked for
  // its result, and the wait for the URL below would time out.
  run.result = std::async(std::launch::async, [options] { return browser_sign_in(options); });
  auto url = opened->get_future();
  // Returning early leaves port at 0, which many tests check before they connect.
  if (url.wait_for(10s) != std::future_status::ready) return run;
  run.url = url.get();
  auto redirect = query_param(run.url, "redirect").value_or("");
  const std::string lead = "http://127.0.0.1:";
  size_t cb = redirect.find("/cb?state=");
  run.port = static_cast<unsigned>(std::stoul(redirect.substr(lead.size(), cb - lead.size())));
  // "/cb?state=" is 10 characters long; what follows it is the state.
  run.state = redirect.substr(cb + 10);
  return run;
}

// True when nothing accepts connections on the port, the sign that the listener has been closed.
bool refused(unsigned port) {
  int fd = testing::connect_loopback(port);
  if (fd >= 0) ::close(fd);
  return fd < 0;
}

TEST(BrowserSignIn, OpensTheServicePageWithRedirectAndChallenge) {
  LoginCancel cancel;
  auto run = start(options_for(cancel));
  ASSERT_NE(run.port, 0u);
  EXPECT_TRUE(run.url.starts_with("https://vault.example.com/account/ext-auth?redirect=http%3A%2F%2F127.0.0.1%3A"));
  EXPECT_EQ(run.state.size(), 48u);
  auto challenge = query_param(run.url, "code_challenge");
  ASSERT_TRUE(challenge);
  // 43 characters is what 32 bytes, such as a SHA-256 digest, take in base64url without padding.
  EXPECT_EQ(challenge->size(), 43u);

  ASSERT_TRUE(raw_get(run.port, run.callback("&code=the-code")));
  ASSERT_TRUE(run.ended_within(10s));
  auto result = run.result.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->code, "the-code");
  EXPECT_EQ(result->verifier.size(), 64u);
  // Recomputing the challenge from the returned verifier shows that the two belong to the same
  // attempt; a service could not match the code to the login otherwise.
  EXPECT_EQ(code_challenge(result->verifier), *challenge);
  EXPECT_TRUE(refused(run.port));
}

TEST(BrowserSignIn, NoOtherSocketCanShareTheListenersPort) {
  LoginCancel cancel;
  auto run = start(options_for(cancel));
  ASSERT_NE(run.port, 0u);
  int other = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(run.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The bind has to fail although this socket asked for both kinds of address reuse; if it
  // succeeded, another process could receive the callback and its code.
  EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(other);
  // Without a request to stop, the attempt would go on waiting and the ended_within check below
  // would fail.
  cancel.request();
  ASSERT_TRUE(run.ended_within(5s));
}

TEST(BrowserSignIn, RequestsThatDoNotEndTheAttemptAreAnsweredAndItGoesOn) {
  LoginCancel cancel;
  auto run = start(options_for(cancel));
  ASSERT_NE(run.port, 0u);
  std::string upper_state = run.state;
  for (auto& c : upper_state) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // A path other than the callback gets a bare 404, while a callback with a wrong state or an
  // empty, missing or overlong code gets the failure page. None of them may use up the attempt.
  const Case cases[] = {
      {"/favicon.ico", 404, ""},
      {"/cb?state=" + upper_state + "&code=x", 200, failure_page()},
      {run.callback("&code="), 200, failure_page()},
      {run.callback(""), 200, failure_page()},
      {run.callback("&code=" + std::string(513, 'c')), 200, failure_page()},
  };
  for (const auto& c : cases) {
    auto reply = raw_get(run.port, c.target);
    ASSERT_TRUE(reply) << c.target;
    EXPECT_EQ(reply->status, c.status) << c.target;
    EXPECT_EQ(reply->body, c.body) << c.target;
    if (!c.body.empty()) {
      EXPECT_NE(reply->head.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    }
  }
  // A zero wait just polls: the attempt must still be running after all these replies.
  EXPECT_FALSE(run.ended_within(0ms));

  // The state sent percent-escaped still matches; the code arrives decoded.
  std::string escaped_state;
  static constexpr char digits[] = "0123456789ABCDEF";
  // Builds one escape from the high and low four bits of each character: 'a' is 0x61 and becomes
  // "%61".
  for (unsigned char c : run.state) escaped_state += std::string("%") + digits[c >> 4] + digits[c & 15];
  // %2B must come out as "+", so the target is decoded once, by the callback rules alone.
  const std::string code512 = std::string(509, 'k') + "+%2B%2F";
  // The code is 516 characters as sent but 512 once decoded, and it is accepted, whereas 513 plain
  // characters were refused above. The limit therefore applies to the decoded code.
  auto last = raw_get(run.port, "/cb?state=" + escaped_state + "&code=" + code512);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, success_page());
  ASSERT_TRUE(run.ended_within(10s));
  auto result = run.result.get();
  ASSERT_TRUE(result) << result.error();
  // A plain "+" decodes to a space and "%2B" to "+". Decoding twice would turn the second one into
  // a space as well.
  EXPECT_EQ(result->code, std::string(509, 'k') + " +/");
}

TEST(BrowserSignIn, ErrorWithoutCodeCancels) {
  LoginCancel cancel;
  auto run = start(options_for(cancel));
  auto reply = raw_get(run.port, run.callback("&error=access_denied"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, cancelled_page());
  ASSERT_TRUE(run.ended_within(10s));
  auto result = run.result.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cancelled");
  EXPECT_TRUE(refused(run.port));
}

TEST(BrowserSignIn, CancelEndsAWaitingAttemptPromptly) {
  LoginCancel cancel;
  auto run = start(options_for(cancel));
  // Shows that the attempt is really waiting before it is cancelled, so the time measured below is
  // that of waking up from the wait.
  ASSERT_FALSE(run.ended_within(300ms));
  auto asked = std::chrono::steady_clock::now();
  cancel.request();
  ASSERT_TRUE(run.ended_within(2s));
  auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(took, 1s);  // polled every 250 ms; the rest is slack for a busy machine
  auto result = run.result.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cancelled");
  EXPECT_TRUE(refused(run.port));
}

TEST(BrowserSignIn, StaleCancelDoesNotEndTheNextAttempt) {
  LoginCancel cancel;
  // Requested before the attempt starts, so it belongs to no running login; the new attempt must
  // discard it.
  cancel.request();
  auto run = start(options_for(cancel));
  // 600 ms spans more than two of the 250 ms polls, enough for a leftover request to be noticed.
  EXPECT_FALSE(run.ended_within(600ms));
  ASSERT_TRUE(raw_get(run.port, run.callback("&code=c")));
  ASSERT_TRUE(run.ended_within(10s));
  EXPECT_TRUE(run.result.get());
}

TEST(BrowserSignIn, IdleConnectionsDoNotBlockALaterCallback) {
  LoginCancel cancel;
  auto options = options_for(cancel);
  // A silent connection reaches its head limit after 500 ms, well inside the 10 s that raw_get
  // waits for a reply.
  options.limits.head_time = 500ms;
  auto run = start(options);
  // More silent connections than the listener has workers, like a browser's preconnects.
  int idle[3];
  for (int& fd : idle) fd = testing::connect_loopback(run.port);
  auto reply = raw_get(run.port, run.callback("&code=late"));
  for (int fd : idle) ::close(fd);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, success_page());
  ASSERT_TRUE(run.ended_within(10s));
  auto result = run.result.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, "late");
}

// A local process that trickles bytes, one every `interval`, on its own connection until the
// listener closes it or the test ends.
class SlowSender {
 public:
  SlowSender(unsigned port, std::chrono::milliseconds interval) : fd_(testing::connect_loopback(port)) {
    thread_ = std::thread([this, interval] {
      // The line is 89 bytes long and is sent over and over. The blank line that ends a request
      // head never comes, so the listener sees a head that keeps growing and never completes.
      const std::string request = "GET /cb?state=" + std::string(64, 'a') + " HTTP/1.1\r\n";
      for (size_t i = 0; !stop_ && fd_ >= 0; i = (i + 1) % request.size()) {
        // MSG_NOSIGNAL makes a send on a closed connection return an error instead of raising
        // SIGPIPE, which would end the test process. That error is how the cut is detected.
        if (::send(fd_, &request[i], 1, MSG_NOSIGNAL) != 1) {
          cut_ = true;
          return;
        }
        // Sleeps in 10 ms steps so that the destructor's join does not have to sit out a whole
        // interval, which is 1500 ms in some tests.
        for (auto slept = 0ms; slept < interval && !stop_; slept += 10ms) std::this_thread::sleep_for(10ms);
      }
    });
  }
  // The thread is joined before the descriptor is closed. Closed earlier, the number could be
  // reused and the thread would send into an unrelated socket.
  ~SlowSender() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool cut() const { return cut_; }

 private:
  // -1 when the connection was refused; the thread then ends at once and cut() stays false.
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::thread thread_;
};

// Keeps a -1 for each connection that failed, which close_all skips. The caller has to close the
// rest.
std::vector<int> idle_connections(unsigned port, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) fds.push_back(testing::connect_loopback(port));
  return fds;
}

void close_all(const std::vector<int>& fds) {
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

// Whatever other local processes hold open, the real callback is served and ends the attempt.
TEST(BrowserSignIn, TheCallbackWinsOverHostileConnections) {
  struct Case {
    const char* name;
    int slow_senders;
    int idle;
  };
  const Case cases[] = {{"one slow sender", 1, 0}, {"two slow senders", 2, 0}, {"200 idle connections", 0, 200}};
  for (const auto& c : cases) {
    LoginCancel cancel;
    auto run = start(options_for(cancel));
    ASSERT_NE(run.port, 0u) << c.name;
    std::vector<std::unique_ptr<SlowSender>> senders;
    for (int i = 0; i < c.slow_senders; ++i) senders.push_back(std::make_unique<SlowSender>(run.port, 1500ms));
    auto idle = idle_connections(run.port, c.idle);
    // Gives the listener time to take up the other connections, so the callback really arrives
    // behind them.
    std::this_thread::sleep_for(100ms);

    auto asked = std::chrono::steady_clock::now();
    auto reply = raw_get(run.port, run.callback("&code=real"));
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->body, success_page()) << c.name;
    ASSERT_TRUE(run.ended_within(1s)) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << c.name;
    auto result = run.result.get();
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->code, "real") << c.name;
    // The idle sockets are closed after the result is in, so they cannot have made room for the
    // callback by going away.
    close_all(idle);
  }
}

// Cancel and the deadline end the attempt within a second while slow senders hold connections.
TEST(BrowserSignIn, CancelAndDeadlineEndTheAttemptDespiteSlowSenders) {
  for (bool by_cancel : {true, false}) {
    LoginCancel cancel;
    auto options = options_for(cancel);
    // Runs from the start of the attempt. The 500 ms sleep below leaves about one second of it,
    // inside the 2 s allowed for the end.
    if (!by_cancel) options.time_limit = 1500ms;
    auto run = start(options);
    ASSERT_NE(run.port, 0u);
    // Declared after run, so both senders are stopped and joined before run is destroyed.
    SlowSender first(run.port, 1500ms), second(run.port, 1500ms);
    auto idle = idle_connections(run.port, 50);
    std::this_thread::sleep_for(500ms);
    auto asked = std::chrono::steady_clock::now();
    if (by_cancel) {
      cancel.request();
      ASSERT_TRUE(run.ended_within(1s)) << "cancel";
    } else {
      ASSERT_TRUE(run.ended_within(2s)) << "deadline";
    }
    auto result = run.result.get();
    ASSERT_FALSE(result);
    if (by_cancel) {
      EXPECT_EQ(result.error(), "cancelled");
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    } else {
      EXPECT_TRUE(result.error().starts_with("login timed out")) << result.error();
    }
    EXPECT_TRUE(refused(run.port));
    close_all(idle);
  }
}

TEST(BrowserSignIn, ASlowSenderIsCutAtTheHeadDeadline) {
  LoginCancel cancel;
  auto options = options_for(cancel);
  // The limit covers the whole head, not the gap between bytes: a byte every 100 ms never pauses
  // for 600 ms, yet the sender must be cut.
  options.limits.head_time = 600ms;
  auto run = start(options);
  ASSERT_NE(run.port, 0u);
  SlowSender sender(run.port, 100ms);
  std::this_thread::sleep_for(1500ms);  // it kept sending, yet its head never completed
  // A send may still succeed just after the peer closes. About 900 ms, or some nine more bytes,
  // remain after the limit for one to fail and set the flag.
  EXPECT_TRUE(sender.cut());
  cancel.request();
  ASSERT_TRUE(run.ended_within(2s));
}

// "GET /" is 5 bytes and the filler 8 * 1024 - 4 = 8188, so the first request is 8193 bytes long,
// one more than 8192.
TEST(BrowserSignIn, AnOversizedRequestHeadIsRefusedAndCut) {
  LoginCancel cancel;
  auto run = start(options_for(cancel));
  ASSERT_NE(run.port, 0u);
  // One byte past the cap, with no end of line: refused as too large.
  auto refused_head = raw_exchange(run.port, "GET /" + std::string(8 * 1024 - 4, 'a'));
  ASSERT_TRUE(refused_head);
  EXPECT_TRUE(refused_head->starts_with("HTTP/1.1 431 ")) << refused_head->substr(0, 40);

  // A flood is cut long before it is all sent: the listener keeps no more than the cap.
  int fd = testing::connect_loopback(run.port);
  ASSERT_GE(fd, 0);
  const std::string chunk(64 * 1024, 'a');
  size_t sent = 0;
  // Bounds a blocked send to 5 s, after which it returns -1 and ends the loop below, so a listener
  // that stopped reading could not hang the test.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  (void)::send(fd, "GET /", 5, MSG_NOSIGNAL);
  // Stops at the first failed send or at 200 MiB; reaching the full amount would mean the listener
  // went on reading, which the check below rejects.
  for (ssize_t n; sent < (200u << 20) && (n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL)) > 0;) sent += n;
  ::close(fd);
  EXPECT_LT(sent, 200u << 20);

  // The listener must still serve the real callback after refusing both requests.
  ASSERT_TRUE(raw_get(run.port, run.callback("&code=after")));
  ASSERT_TRUE(run.ended_within(1s));
  EXPECT_EQ(run.result.get()->code, "after");
}

TEST(BrowserSignIn, NoRequestTimesOut) {
  LoginCancel cancel;
  auto options = options_for(cancel);
  options.time_limit = 400ms;
  auto run = start(options);
  ASSERT_TRUE(run.ended_within(10s));
  auto result = run.result.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error() == "login timed out" || result.error() == "login timed out \u2014 no response from browser")
      << result.error();
  EXPECT_TRUE(refused(run.port));
}

TEST(BrowserSignIn, FailuresBeforeWaitingCloseTheListener) {
  struct Case {
    const char* origin;
    bool opener_works;
    bool opener_called;
    const char* error;
  };
  // A failing opener has already seen the URL, so its port can be probed below. The plain http
  // origin is turned down before the opener runs, which leaves url empty.
  const Case cases[] = {
      {"https://vault.example.com", false, true, "could not open the system browser"},
      {"http://vault.example.com", true, false, "refusing to open a non-Corvane URL"},
  };
  for (const auto& c : cases) {
    LoginCancel cancel;
    BrowserSignIn options;
    options.origin = *parse_service_origin(c.origin);
    options.cancel = &cancel;
    std::string url;
    options.open_browser = [&](const std::string& asked) {
      url = asked;
      return c.opener_works;
    };
    auto result = browser_sign_in(options);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(!url.empty(), c.opener_called) << c.error;
    if (!url.empty()) {
      auto redirect = *query_param(url, "redirect");
      EXPECT_TRUE(refused(static_cast<unsigned>(std::stoul(redirect.substr(17)))));
    }
  }
}

TEST(BrowserSignIn, BrokenRandomSourceAbandonsTheAttempt) {
  LoginCancel cancel;
  auto options = options_for(cancel);
  // Follows the getentropy convention: -1 for failure, with the reason in errno.
  options.entropy = [](void*, size_t) {
    errno = EIO;
    return -1;
  };
  bool opened = false;
  // The assignment both records the call and returns true, so the opener would report success if
  // it were ever reached.
  options.open_browser = [&](const std::string&) { return opened = true; };
  auto result = browser_sign_in(options);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("system CSPRNG unavailable"), std::string::npos);
  EXPECT_FALSE(opened);
}

}  // namespace
}  // namespace corvane::session
