/*
 * Serves the browser's callback with non-blocking sockets and one poll loop. Each round of
 * serve_one drops expired connections, waits, reads the connections it already holds, then accepts
 * and reads new ones, until a request is answered or the time is up. Each connection keeps its
 * partial head between rounds and between calls, so a request that arrives in pieces survives a
 * serve_one that timed out. Reading only marks a connection as done; close_done closes it
 * afterwards, so positions in the deque hold while the loops walk it.
 */
#include "session/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace corvane::session {
namespace {

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 431: return "Request Header Fields Too Large";
    default: return "Status";
  }
}

// Sends what the socket takes at once; a reply is small and the socket fresh, so a peer that
// does not read only loses its own page.
void send_reply(int fd, const HttpReply& reply) {
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  if (!reply.content_type.empty()) text += "Content-Type: " + reply.content_type + "\r\n";
  // The length and the close header tell the browser where the body ends and not to reuse the
  // connection.
  text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  text += reply.body;
  std::size_t sent = 0;
  while (sent < text.size()) {
    // Without MSG_NOSIGNAL, a peer that has already hung up would raise SIGPIPE, which ends the
    // process by default.
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// The target of a request line "METHOD SP target SP HTTP/1.x"; empty when malformed.
std::string_view request_target(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  size_t first = line.find(' ');
  size_t last = line.rfind(' ');
  // Equal positions mean a single space, so a part is missing; position 0 means an empty method.
  if (first == std::string_view::npos || first == last || first == 0) return {};
  if (!line.substr(last + 1).starts_with("HTTP/1.")) return {};
  std::string_view target = line.substr(first + 1, last - first - 1);
  if (target.empty() || target.find(' ') != std::string_view::npos) return {};
  return target;
}

// Where the head ends (just past the blank line), or npos.
size_t head_end(std::string_view data, size_t searched_before) {
  size_t from = searched_before > 3 ? searched_before - 3 : 0;
  // Each newline is checked against the bytes before it, so a blank line split across reads is
  // found: "\r\n\r" in one, "\n" in the next. Bare "\n\n" counts too.
  for (size_t i = from; i < data.size(); ++i) {
    if (data[i] != '\n') continue;
    if (i >= 1 && data[i - 1] == '\n') return i + 1;
    if (i >= 3 && data.substr(i - 3, 4) == "\r\n\r\n") return i + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::expected<LoopbackListener, std::string> LoopbackListener::open(ListenerLimits limits) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // No SO_REUSEPORT or SO_REUSEADDR: another socket of this user must not share the port
  // and take the browser's callback.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system choose; getsockname below learns which port it was.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Copied before close, which may change errno.
    std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  unsigned port = 0;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0 && bound.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  }
  return LoopbackListener(fd, port, limits);
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(other.fd_), port_(other.port_), limits_(other.limits_), connections_(std::move(other.connections_)) {
  // The moved-from object must own no descriptor, or its destructor would close sockets that now
  // belong to this one.
  other.fd_ = -1;
  other.connections_.clear();
}

LoopbackListener::~LoopbackListener() {
  for (const Connection& connection : connections_) ::close(connection.fd);
  if (fd_ >= 0) ::close(fd_);
}

std::size_t LoopbackListener::accept_pending() {
  std::size_t accepted = 0;
  while (true) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // A burst can push out connections accepted in this same call: with a cap of 16, accepting
      // 20 leaves 16. The smaller number keeps serve_one's start index from going below zero.
      return std::min(accepted, connections_.size());  // nothing more waiting, or no descriptor to spare
    }
    // The browser sends its request as soon as it connects, so the oldest connection is the
    // one least likely to be it.
    if (connections_.size() >= std::max<std::size_t>(1, limits_.connections)) {
      ::close(connections_.front().fd);
      connections_.pop_front();
    }
    // The deadline is set once here and not extended by later data, so a slow sender cannot hold
    // its place.
    connections_.push_back({fd, Clock::now() + limits_.head_time, {}, false});
    ++accepted;
  }
}

bool LoopbackListener::read_from(Connection& connection, const Answer& answer, bool& answered) {
  char buffer[4096];
  while (true) {
    // Allows one byte past the cap, to tell a full head from one too long: with 8000 of 8192 bytes
    // held, room is 193. It is never 0, since a zero-length recv would look like a closed peer.
    const std::size_t room = limits_.head_bytes + 1 - std::min(connection.head.size(), limits_.head_bytes);
    ssize_t n = ::recv(connection.fd, buffer, std::min(sizeof buffer, room), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // Nothing more for now: the connection stays open and keeps what it has.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) return true;  // closed by the peer, or broken
    const std::size_t searched = connection.head.size();
    connection.head.append(buffer, static_cast<std::size_t>(n));
    size_t end = head_end(connection.head, searched);
    if (end != std::string::npos && end <= limits_.head_bytes) {
      std::string_view target = request_target(std::string_view(connection.head).substr(0, end));
      // A malformed request line gets a 400 without calling answer, yet still ends serve_one; the
      // 431 below does not.
      send_reply(connection.fd, target.empty() ? HttpReply{400, {}, {}} : answer(target));
      answered = true;
      return true;
    }
    if (connection.head.size() > limits_.head_bytes) {
      send_reply(connection.fd, HttpReply{431, {}, {}});
      return true;
    }
  }
}

void LoopbackListener::drop_expired(Clock::time_point now) {
  std::erase_if(connections_, [now](const Connection& connection) {
    if (connection.deadline > now) return false;
    ::close(connection.fd);
    return true;
  });
}

std::expected<bool, std::string> LoopbackListener::serve_one(Clock::time_point until, const Answer& answer) {
  std::vector<pollfd> watched;
  while (true) {
    auto now = Clock::now();
    drop_expired(now);
    auto wake = until;
    for (const Connection& connection : connections_) wake = std::min(wake, connection.deadline);
    // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a zero wait.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();

    // Slot 0 is the listener, so connection i sits at i + 1.
    watched.assign(1, pollfd{fd_, POLLIN, 0});
    for (const Connection& connection : connections_) watched.push_back({connection.fd, POLLIN, 0});
    int ready = ::poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(0, wait)));
    if (ready < 0 && errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));

    // Existing connections first: their requests came first.
    bool answered = false;
    for (std::size_t i = 0; i < connections_.size() && !answered; ++i) {
      // Any event counts, as a hang-up or error also has to reach recv to finish the connection.
      if (watched[i + 1].revents != 0) connections_[i].done = read_from(connections_[i], answer, answered);
    }
    // Closing finished connections first frees places under the cap before new ones are accepted.
    close_done();
    if (!answered && ready > 0 && (watched[0].revents & POLLIN)) {
      // A browser's request usually arrives with its connection: read it before anything
      // accepted later can push it out.
      const std::size_t fresh = accept_pending();
      // New connections are at the back: with 5 held and 2 fresh, this reads 3 and 4.
      for (std::size_t i = connections_.size() - fresh; i < connections_.size() && !answered; ++i) {
        connections_[i].done = read_from(connections_[i], answer, answered);
      }
      close_done();
    }
    if (answered) return true;
    // Checked after the poll, so even a call whose time has passed serves what is already waiting.
    if (Clock::now() >= until) return false;
  }
}

void LoopbackListener::close_done() {
  std::erase_if(connections_, [](const Connection& connection) {
    if (!connection.done) return false;
    ::close(connection.fd);
    return true;
  });
}

}  // namespace corvane::session
