/*
 * Turns HTTP requests into handler calls, and their results or exceptions into JSON answers.
 * Router wraps a handler in a lambda run under run_guarded; the authenticated kind checks the
 * headers, borrows a connection, resolves the session and parses the body before the handler sees
 * its ApiRequest, while the other kinds do fewer of these steps. Around the routes,
 * install_common_handling sets CORS headers and simulates outages beforehand and adjusts framing
 * headers afterwards.
 */
#include "http_api.h"

#include <algorithm>
#include <iostream>

#include "accounts.h"
#include "codec.h"
#include "test_controls.h"

namespace devservice {
namespace {

constexpr const char* kAllowMethods = "GET, POST, PUT, PATCH, DELETE";
constexpr const char* kAllowHeaders = "Authorization, Content-Type, X-Vault-Request, X-Corvane-Device, X-Corvane-App";
constexpr const char* kExposeHeaders = "X-Corvane-Notice, X-Corvane-Feature, X-Corvane-Message";

bool origin_allowed(const Service& service, const std::string& origin) {
  const auto& allowed = service.options.allowed_origins;
  // A missing Origin header reads as an empty string, so it is refused even if the list held an
  // empty entry.
  return !origin.empty() && std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

void add_common_headers(const httplib::Request& req, httplib::Response& res, Service& service) {
  std::string origin = req.get_header_value("Origin");
  if (origin_allowed(service, origin)) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Expose-Headers", kExposeHeaders);
  }
  // Set for refused origins too, so a cache does not hand one origin's answer to another.
  res.set_header("Vary", "Origin");
  if (service.test) {
    Notice notice = service.test->notice();
    if (!notice.kind.empty()) {
      res.set_header("X-Corvane-Notice", notice.kind);
      if (!notice.feature.empty()) res.set_header("X-Corvane-Feature", notice.feature);
      // A header value cannot carry line breaks, so the free text is encoded.
      if (!notice.message.empty()) res.set_header("X-Corvane-Message", percent_encode(notice.message));
    }
  }
}

// Answers a CORS preflight: allowed only for the configured origins.
void answer_preflight(const httplib::Request& req, httplib::Response& res, Service& service) {
  // The pre-routing handler has already set Access-Control-Allow-Origin when this check passes.
  if (!origin_allowed(service, req.get_header_value("Origin"))) {
    reply_error(res, 403, "origin not allowed");
    return;
  }
  res.status = 204;
  res.set_header("Access-Control-Allow-Methods", kAllowMethods);
  res.set_header("Access-Control-Allow-Headers", kAllowHeaders);
  res.set_header("Access-Control-Max-Age", "600");
}

const char* status_text(int status) {
  switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "request body too large";
    case 414: return "request target too long";
    default: return status >= 500 ? "internal error" : "request failed";
  }
}

// Runs a handler and turns what it throws into an answer. An HttpError keeps its status, text and
// extra fields, so a 429 with retryAfter 30 also gets "Retry-After: 30". Other standard exceptions
// go to the log, and the client sees only a general text.
void run_guarded(httplib::Response& res, const std::function<void()>& body) {
  try {
    body();
  } catch (const HttpError& e) {
    // A refusal for a while says when to come back in the header too, where clients look first.
    if (e.status == 429 && e.extra.contains("retryAfter")) res.set_header("Retry-After", e.extra["retryAfter"].dump());
    reply_error(res, e.status, e.what(), e.extra);
  } catch (const std::exception& e) {
    std::cerr << "devservice: " << e.what() << '\n';
    reply_error(res, 500, "internal error");
  }
}

// No page of the service may be framed by another site, which could dress it up and catch what is
// typed into it (a password, a mission passcode).
void forbid_framing(httplib::Response& res) {
  // A prefix test, because the type may go on with a charset.
  if (!res.get_header_value("Content-Type").starts_with("text/html")) return;
  constexpr const char* kNoAncestors = "frame-ancestors 'none'";
  std::string policy = res.get_header_value("Content-Security-Policy");
  if (policy.find("frame-ancestors") == std::string::npos) {
    // set_header adds a header rather than replacing one, so the old value goes first.
    // "default-src 'self'" becomes "default-src 'self'; frame-ancestors 'none'".
    res.headers.erase("Content-Security-Policy");
    res.set_header("Content-Security-Policy", policy.empty() ? std::string(kNoAncestors) : policy + "; " + kNoAncestors);
  }
  res.headers.erase("X-Frame-Options");
  res.set_header("X-Frame-Options", "DENY");
}

json parse_body(const httplib::Request& req) {
  // Handlers can look up fields without a null check: no body counts as an empty object.
  if (req.body.empty()) return json::object();
  // The last argument makes a syntax error return a discarded value instead of throwing, so bad
  // syntax and a non-object such as [1] share one 400.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) throw HttpError(400, "request body must be a JSON object");
  return body;
}

}  // namespace

std::string ApiRequest::path_id(const char* missing) const {
  // An empty or overlong id gets the route's own 404 text, the same as an id that matches nothing.
  std::string id = path_param(1);
  if (id.empty() || id.size() > kMaxIdLength) throw HttpError(404, missing);
  return id;
}

std::string ApiReply::serialize() const {
  // Ready-made text goes out as it is. Otherwise the replace handler swaps invalid UTF-8 for a
  // replacement character, where the default would throw.
  return text_ ? *text_ : body_.dump(-1, ' ', false, json::error_handler_t::replace);
}

void reply_json(httplib::Response& res, int status, const ApiReply& body) {
  res.status = status;
  // The library compresses only an exact "application/json", and with Brotli at its slowest
  // quality, which took seconds for a large vault; this form is sent as it is.
  res.set_content(body.serialize(), "application/json; charset=utf-8");
}

void reply_error(httplib::Response& res, int status, const std::string& message, const json& extra) {
  // Extra fields survive beside the message, and `error` is written last, so it wins over a field
  // of that name in extra.
  json body = extra.is_object() ? extra : json::object();
  body["error"] = message;
  reply_json(res, status, body);
}

Router::Router(httplib::Server& server, Service& service) : server_(server), service_(service) {}

void Router::add(Method method, const std::string& pattern, httplib::Server::Handler handler) {
  switch (method) {
    case Method::Get: server_.Get(pattern, std::move(handler)); break;
    case Method::Post: server_.Post(pattern, std::move(handler)); break;
    case Method::Put: server_.Put(pattern, std::move(handler)); break;
    case Method::Patch: server_.Patch(pattern, std::move(handler)); break;
    case Method::Delete: server_.Delete(pattern, std::move(handler)); break;
  }
}

void Router::api(Method method, const std::string& pattern, ApiHandler handler) {
  // The stored lambda keeps `this`, so the Router must outlive the server's use of the route.
  add(method, pattern, [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    run_guarded(res, [&] {
      const std::string auth = req.get_header_value("Authorization");
      // "Bearer " is 7 characters: a header of just that length holds no token, and substr(7)
      // below takes what follows. Each failure gets the same 401.
      if (req.get_header_value("X-Vault-Request") != "1" || !auth.starts_with("Bearer ") || auth.size() == 7)
        throw HttpError(401, kNotSignedIn);
      // Declared before the ApiRequest that refers to it, so the connection stays borrowed until
      // the reply is written.
      auto lease = service_.db.acquire();
      auto caller = session_for_token(*lease, auth.substr(7), service_.clock.now_ms(), service_.options.session_idle_ms,
                                      service_.options.session_lifetime_ms);
      if (!caller) throw HttpError(401, kNotSignedIn);
      // Runs once the session is known but before the body is parsed, so a call with a malformed
      // body is recorded too.
      record_client(*lease, *caller, req.get_header_value("X-Corvane-Device"), req.get_header_value("X-Corvane-App"),
                    service_.clock.now_ms());
      // Parsing comes after the session check: without a valid session, broken JSON gets 401, not
      // 400.
      ApiRequest call{req, service_, *lease, *caller, parse_body(req)};
      reply_json(res, 200, handler(call));
    });
  });
}

void Router::api_public(Method method, const std::string& pattern, ApiHandler handler) {
  add(method, pattern, [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    run_guarded(res, [&] {
      // A browser must send a preflight before a cross-origin request with this custom header,
      // which brings the origin list into play.
      if (req.get_header_value("X-Vault-Request") != "1") throw HttpError(400, "missing X-Vault-Request header");
      auto lease = service_.db.acquire();
      // The Caller is a default one, so a public handler must not take an identity from it.
      ApiRequest call{req, service_, *lease, Caller{}, parse_body(req)};
      reply_json(res, 200, handler(call));
    });
  });
}

void Router::test_control(const std::string& path, TestControlHandler handler) {
  // Without test controls no route is registered at all.
  if (!service_.test) return;
  add(Method::Post, path, [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    run_guarded(res, [&] {
      // A cross-site form or text/plain POST can send neither the header nor a listed origin.
      if (req.has_header("Origin") && !origin_allowed(service_, req.get_header_value("Origin")))
        throw HttpError(403, "origin not allowed");
      if (req.get_header_value("X-Vault-Request") != "1") throw HttpError(400, "missing X-Vault-Request header");
      reply_json(res, 200, handler(parse_body(req), service_));
    });
  });
}

void Router::raw(Method method, const std::string& pattern, RawHandler handler) {
  add(method, pattern, [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    // No header, session or body check happens here; a raw handler does what it needs itself and
    // gets only the error translation.
    run_guarded(res, [&] { handler(req, res, service_); });
  });
}

void Router::test_control(const std::string& path, TestControl control) {
  // The connection is borrowed per call, after the origin and header checks of the other overload
  // have passed.
  test_control(path, TestControlHandler([control = std::move(control)](const json& body, Service& service) {
    auto lease = service.db.acquire();
    return control(body, *lease, service);
  }));
}

void install_common_handling(httplib::Server& server, Service& service) {
  server.set_pre_routing_handler([&service](const httplib::Request& req, httplib::Response& res) {
    // Comes first so that preflights, outage answers and errors carry the CORS headers too;
    // without them a browser page could not read the 503.
    add_common_headers(req, res, service);
    if (req.method == "OPTIONS") {
      answer_preflight(req, res, service);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (service.test && service.test->outage() && req.path.starts_with("/api/")) {
      reply_error(res, 503, "service unavailable");
      service.test->log_request(LoggedRequest{req.method, req.target, req.body, res.status});
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_post_routing_handler([&service](const httplib::Request& req, httplib::Response& res) {
    // Done after routing because the content type is known only then.
    forbid_framing(res);
    if (service.test && req.path.starts_with("/api/"))
      service.test->log_request(LoggedRequest{req.method, req.target, req.body, res.status});
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        // A body already written, such as the JSON from run_guarded, is kept; only bare statuses
        // like an unmatched route's 404 get a text.
        if (res.body.empty()) reply_error(res, res.status, status_text(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Catches what run_guarded lets through, such as a thrown value that is not a std::exception.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    reply_error(res, 500, "internal error");
  });
}

}  // namespace devservice
