#include "session/exchange.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

namespace corvane::session {
namespace {

constexpr const char* unexpected_reply = "unexpected reply while signing in";

// Absent and null both mean none; any other non-string is a malformed reply.
std::expected<std::string, bool> optional_string(const nlohmann::json& reply, const char* name) {
  auto it = reply.find(name);
  if (it == reply.end() || it->is_null()) return std::unexpected(false);
  if (!it->is_string()) return std::unexpected(true);
  return it->get<std::string>();
}

size_t append_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::expected<std::string, std::string> read_token_reply(long status, std::string_view body) {
  auto reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return std::unexpected(std::string(unexpected_reply));
  auto token = optional_string(reply, "token");
  auto error = optional_string(reply, "error");
  if ((!token && token.error()) || (!error && error.error())) return std::unexpected(std::string(unexpected_reply));
  if (status >= 200 && status <= 299 && token && !token->empty()) return *token;
  if (error) return std::unexpected(*error);
  return std::unexpected(std::string("sign-in could not be completed"));
}

std::expected<std::string, std::string> exchange_code(const ServiceOrigin& origin, const std::string& code,
                                                      const std::string& verifier,
                                                      std::chrono::milliseconds time_limit) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::string unreachable = "could not reach " + origin.host + " to finish signing in";

  std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
  if (!curl) return std::unexpected(unreachable);
  const std::string url = origin.origin + "/api/account/app-token";
  const std::string request = nlohmann::json{{"code", code}, {"verifier", verifier}, {"client", "vault"}}.dump();
  curl_slist* raw_headers = curl_slist_append(nullptr, "X-Vault-Request: 1");
  raw_headers = curl_slist_append(raw_headers, "Content-Type: application/json");
  raw_headers = curl_slist_append(raw_headers, "Expect:");  // send the body at once
  std::unique_ptr<curl_slist, HeaderCleanup> headers(raw_headers);
  std::string body;

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);

  CURLcode sent = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (sent != CURLE_OK) {
    // A status line means the reply had begun: the body was what failed.
    return std::unexpected(status > 0 ? std::string(unexpected_reply) : unreachable);
  }
  return read_token_reply(status, body);
}

}  // namespace corvane::session
