#pragma once
// A bare HTTP/1.1 client over a socket, so tests control the request target
// byte for byte and can hold connections open without sending anything.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace corvane::session::testing {

inline int connect_loopback(unsigned port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A loopback port that was free a moment ago; nothing listens on it.
inline unsigned unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

struct RawReply {
  int status = 0;
  std::string head;
  std::string body;
};

// Sends the bytes and reads until the peer closes (at most 10 s); nullopt when refused.
inline std::optional<std::string> raw_exchange(unsigned port, const std::string& request) {
  int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

// nullopt when the connection is refused or closed without a reply.
inline std::optional<RawReply> raw_get(unsigned port, const std::string& target) {
  auto answered = raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  if (!answered) return std::nullopt;
  const std::string& reply = *answered;
  size_t split = reply.find("\r\n\r\n");
  if (reply.size() < 12 || split == std::string::npos) return std::nullopt;
  return RawReply{std::stoi(reply.substr(9, 3)), reply.substr(0, split), reply.substr(split + 4)};
}

}  // namespace corvane::session::testing
