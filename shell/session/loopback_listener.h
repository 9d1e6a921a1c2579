#pragma once
// A one-thread HTTP/1.1 listener on 127.0.0.1 for the browser's sign-in callback. Any local
// process can reach the port, so a connection gets a short deadline and a size cap for its
// request head, and the number of open connections is capped. Nothing here blocks beyond the
// wait a caller asks for, so the caller can end the attempt at any moment.
#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::session {

struct ListenerLimits {
  std::chrono::milliseconds head_time{std::chrono::seconds(2)};  // from accept to the end of the head
  std::size_t head_bytes = 8 * 1024;                            // request line and headers together
  std::size_t connections = 16;  // open at once; a new one pushes out the oldest
};

struct HttpReply {
  int status = 200;
  std::string content_type;  // empty with an empty body
  std::string body;
};

class LoopbackListener {
 public:
  using Clock = std::chrono::steady_clock;
  // Answers one request, given its target (path and query exactly as sent).
  using Answer = std::function<HttpReply(std::string_view target)>;

  // Binds 127.0.0.1 on a port the system chooses, exclusively.
  static std::expected<LoopbackListener, std::string> open(ListenerLimits limits);
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  LoopbackListener(const LoopbackListener&) = delete;
  ~LoopbackListener();

  // The bound port; 0 when the address cannot be read.
  unsigned port() const { return port_; }

  // Serves connections until one delivers a whole request head, which `answer` answers, or
  // until `until`. true when a request was answered, false when the time ran out.
  std::expected<bool, std::string> serve_one(Clock::time_point until, const Answer& answer);

 private:
  struct Connection {
    int fd;
    Clock::time_point deadline;
    std::string head;
    bool done = false;  // answered or dropped: to be closed
  };
  LoopbackListener(int fd, unsigned port, ListenerLimits limits) : fd_(fd), port_(port), limits_(limits) {}
  // Accepts every waiting connection; the number of them still open.
  std::size_t accept_pending();
  // Reads what has arrived; true when the connection is finished with (answered or dropped).
  bool read_from(Connection& connection, const Answer& answer, bool& answered);
  void drop_expired(Clock::time_point now);
  void close_done();

  int fd_ = -1;
  unsigned port_ = 0;
  ListenerLimits limits_;
  std::deque<Connection> connections_;  // oldest first
};

}  // namespace corvane::session
