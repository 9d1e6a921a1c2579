/*
 * Performs one blocking GET with libcurl and collects the body in memory. curl_get sets up a fresh
 * handle per call, and append_body fills a Sink on its stack, stopping the transfer once the body
 * would pass the cap.
 */
#include "update/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace corvane::update {
namespace {

struct Sink {
  std::string body;
  std::size_t max_body = 0;
  bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // A body of exactly max_body bytes is accepted: with a cap of 10 and 8 held, 2 more fit but 3 do
  // not.
  if (sink->max_body && sink->body.size() + n > sink->max_body) {
    sink->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->body.append(data, n);
  return n;
}

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::expected<HttpReply, std::string> curl_get(const HttpRequest& request) {
  static std::once_flag curl_ready;
  // The global set-up has to precede the first handle, and call_once keeps concurrent first calls
  // from running it twice.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("could not start an HTTP request"));
  // libcurl does not copy the header list, so it has to stay alive until the transfer is over.
  std::unique_ptr<curl_slist, HeaderCleanup> headers;
  if (!request.accept.empty()) {
    const std::string accept = "Accept: " + request.accept;
    headers.reset(curl_slist_append(nullptr, accept.c_str()));
  }
  Sink sink;
  sink.max_body = request.max_body;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for timeouts, which would be a hazard in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (request.time_limit.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  CURLcode sent = curl_easy_perform(h);
  // Tested before the result code, because the cap also shows up there as a plain write error.
  if (sink.too_large) return std::unexpected("the reply from " + request.url + " is too large");
  if (sent != CURLE_OK) return std::unexpected("request to " + request.url + " failed: " + curl_easy_strerror(sent));
  HttpReply reply;
  // After redirects this is the status of the last response. A 404 is returned as a reply, not an
  // error.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(sink.body);
  return reply;
}

}  // namespace corvane::update
