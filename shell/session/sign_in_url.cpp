/*
 * Builds and takes apart the URLs of a browser sign-in. redirect_url gives a loopback callback
 * address, which sign_in_url wraps percent-encoded into the service's page address together with
 * the value from code_challenge. parse_service_origin has to run first, since sign_in_url and
 * check_sign_in_url both work from the ServiceOrigin it returns. query_param reads a decoded value
 * back out of a request target. Nothing is kept between calls.
 */
#include "session/sign_in_url.h"

#include <curl/curl.h>
#include <sodium.h>

#include <array>
#include <memory>

#include "session/utf8.h"

namespace corvane::session {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
};

struct FreeUrl {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<UrlParts> parse_absolute_url(std::string_view text) {
  std::unique_ptr<CURLU, FreeUrl> url(curl_url());
  if (!url) return std::nullopt;
  // No default scheme: a URL without one is not absolute.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string copy = value;
    // curl_url_get hands over an allocated string, so it is copied and then released with
    // curl_free.
    curl_free(value);
    return copy;
  };
  auto scheme = part(CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  return UrlParts{*scheme, part(CURLUPART_HOST).value_or("")};  // file:///x has no host
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view value) {
  std::string bytes;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
      // Two hex digits make one byte: "%41" gives 4 * 16 + 1 = 65, 'A'.
      bytes.push_back(static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Repair waits until all bytes are decoded, because one character may span several escapes, as
  // in "%C3%A9".
  return utf8_lossy(bytes);
}

}  // namespace

std::expected<ServiceOrigin, std::string> parse_service_origin(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  auto parts = parse_absolute_url(origin);
  if (!parts || parts->host.empty()) return std::unexpected("bad service origin: " + std::string(origin));
  return ServiceOrigin{std::string(origin), parts->scheme, parts->host};
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host == "::1" || host.starts_with("127.");
}

std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: with a signed char, c >> 4 would be negative from 0x80 up and index
  // outside digits.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0F]);
    }
  }
  return out;
}

std::optional<std::string> query_param(std::string_view target, std::string_view key) {
  size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (true) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    size_t equals = piece.find('=');
    // The key is compared undecoded and the first match wins. A piece without '=' never matches,
    // while "state=" yields an empty string, not nullopt.
    if (equals != std::string_view::npos && piece.substr(0, equals) == key) return form_decode(piece.substr(equals + 1));
    // This has to come before the remove_prefix: npos + 1 wraps to 0, so the last piece would be
    // examined forever.
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string code_challenge(std::string_view verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length macro counts the terminating NUL: 32 digest bytes need 43 characters, so 44 are
  // reserved and the resize below drops the NUL.
  std::string encoded(sodium_base64_ENCODED_LEN(digest.size(), variant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), digest.data(), digest.size(), variant);
  encoded.resize(encoded.find('\0'));
  return encoded;
}

// state goes in as it is, so it must already fit a query value; an '&' in it would end the value
// early for query_param.
std::string redirect_url(unsigned port, std::string_view state) {
  return "http://127.0.0.1:" + std::to_string(port) + "/cb?state=" + std::string(state);
}

std::string sign_in_url(const ServiceOrigin& origin, std::string_view redirect, std::string_view challenge) {
  // Encoding keeps the redirect's own '?' and '=' from being read as part of the outer query:
  // "?state=" becomes "%3Fstate%3D". The challenge needs none, as base64url uses only unreserved
  // characters.
  return origin.origin + "/account/ext-auth?redirect=" + percent_encode(redirect) +
         "&code_challenge=" + std::string(challenge);
}

std::expected<void, std::string> check_sign_in_url(std::string_view url, const ServiceOrigin& origin) {
  auto parts = parse_absolute_url(url);
  if (!parts) return std::unexpected(std::string("bad auth url"));
  bool local_http = origin.scheme == "http" && is_loopback_host(origin.host);
  bool scheme_ok = parts->scheme == "https" || (parts->scheme == "http" && local_http);
  if (!scheme_ok || parts->host != origin.host) return std::unexpected(std::string("refusing to open a non-Corvane URL"));
  return {};
}

}  // namespace corvane::session
