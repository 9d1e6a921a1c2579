/*
 * Sends the sign-in service's requests over libcurl and turns each outcome into a value or an
 * error text. Both public requests go through post, which uses a new handle each time and reports
 * only transport failures, leaving the status and body to its callers. exchange_code passes the
 * reply on to read_token_reply, while revoke_token looks at the status alone.
 */
#include "session/exchange.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

namespace corvane::session {
namespace {

constexpr const char* unexpected_reply = "unexpected reply while signing in";

// Absent and null both mean none; any other non-string is a malformed reply.
std::expected<std::string, bool> optional_string(const nlohmann::json& reply, const char* name) {
  auto it = reply.find(name);
  // The error value tells the two cases apart: false for none, true for a malformed field.
  if (it == reply.end() || it->is_null()) return std::unexpected(false);
  if (!it->is_string()) return std::unexpected(true);
  return it->get<std::string>();
}

// libcurl may deliver one body in several pieces, so each is appended. Returning any count but the
// one received would abort the transfer.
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

struct Reply {
  long status = 0;
  std::string body;
};

// One POST to the service, its body sent at once. Fails with the status seen so far (0: none)
// when the request could not be completed within the time limit.
std::expected<Reply, long> post(const std::string& url, const std::vector<std::string>& extra_headers,
                                const std::string& request, std::chrono::milliseconds time_limit) {
  static std::once_flag curl_ready;
  // Global set-up must come before the first handle; call_once makes simultaneous first requests
  // wait for it.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
  if (!curl) return std::unexpected(0L);
  curl_slist* raw_headers = curl_slist_append(nullptr, "X-Vault-Request: 1");
  raw_headers = curl_slist_append(raw_headers, "Expect:");  // send the body at once
  for (const std::string& header : extra_headers) raw_headers = curl_slist_append(raw_headers, header.c_str());
  // libcurl keeps only a pointer to this list, so it must live until the transfer is over.
  std::unique_ptr<curl_slist, HeaderCleanup> headers(raw_headers);
  Reply reply;

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which matters when several threads run.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Setting the fields makes this a POST. They are not copied, so request must stay unchanged
  // until the transfer ends.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);

  CURLcode sent = curl_easy_perform(h);
  // Asked for before the result is checked, because a transfer that breaks off in the body still
  // has a status, and exchange_code picks its message by it.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  if (sent != CURLE_OK) return std::unexpected(reply.status);
  return reply;
}

}  // namespace

std::expected<std::string, std::string> read_token_reply(long status, std::string_view body) {
  // The false argument turns off exceptions: bad JSON gives a discarded value instead.
  auto reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return std::unexpected(std::string(unexpected_reply));
  auto token = optional_string(reply, "token");
  auto error = optional_string(reply, "error");
  // A wrong type in either field spoils the whole reply: {"token":"a","error":5} fails even with
  // status 200.
  if ((!token && token.error()) || (!error && error.error())) return std::unexpected(std::string(unexpected_reply));
  // An empty token is no success: a 200 with token "" and error "x" returns "x".
  if (status >= 200 && status <= 299 && token && !token->empty()) return *token;
  if (error) return std::unexpected(*error);
  return std::unexpected(std::string("sign-in could not be completed"));
}

std::expected<std::string, std::string> exchange_code(const ServiceOrigin& origin, const std::string& code,
                                                      const std::string& verifier,
                                                      std::chrono::milliseconds time_limit) {
  const std::string unreachable = "could not reach " + origin.host + " to finish signing in";
  const std::string request = nlohmann::json{{"code", code}, {"verifier", verifier}, {"client", "vault"}}.dump();
  auto reply = post(origin.origin + "/api/account/app-token", {"Content-Type: application/json"}, request, time_limit);
  if (!reply) {
    // A status line means the reply had begun: the body was what failed.
    return std::unexpected(reply.error() > 0 ? std::string(unexpected_reply) : unreachable);
  }
  return read_token_reply(reply->status, reply->body);
}

std::expected<void, std::string> revoke_token(const ServiceOrigin& origin, const std::string& token,
                                              std::chrono::milliseconds time_limit) {
  auto reply = post(origin.origin + "/api/account/logout",
                    {"Authorization: Bearer " + token, "Content-Type: application/json"}, "{}", time_limit);
  if (!reply) return std::unexpected("could not reach " + origin.host + " to end the session");
  // 401: the service no longer knows the token, which is what was asked.
  if ((reply->status >= 200 && reply->status <= 299) || reply->status == 401) return {};
  return std::unexpected("the service refused to end the session (" + std::to_string(reply->status) + ")");
}

}  // namespace corvane::session
