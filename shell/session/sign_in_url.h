#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::session {

// The service origin setting taken apart once: "scheme://host[:port]", no path.
struct ServiceOrigin {
  std::string origin;  // as configured, without a trailing slash
  std::string scheme;
  std::string host;    // as the URL parser reports it, e.g. "127.0.0.1", "[::1]"
};
std::expected<ServiceOrigin, std::string> parse_service_origin(std::string_view origin);

bool is_loopback_host(std::string_view host);

// RFC 3986 unreserved bytes stay, every other byte becomes %XX (upper case).
std::string percent_encode(std::string_view text);

// The decoded value of the first query parameter named key in a request
// target ("+" is a space, %XX a byte, a stray "%" stays), as UTF-8 with
// invalid sequences replaced; nullopt when absent.
std::optional<std::string> query_param(std::string_view target, std::string_view key);

// base64url without padding of SHA-256(verifier): the S256 proof-key challenge.
std::string code_challenge(std::string_view verifier);

std::string redirect_url(unsigned port, std::string_view state);
std::string sign_in_url(const ServiceOrigin& origin, std::string_view redirect, std::string_view challenge);

// Only the service's own scheme and host may be handed to the browser. That
// scheme is https, or http when the build's origin is plain http on a loopback
// host (the local development service).
std::expected<void, std::string> check_sign_in_url(std::string_view url, const ServiceOrigin& origin);

}  // namespace corvane::session
