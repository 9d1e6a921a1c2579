// Route registration and the shared request handling: CORS, sign-in check, JSON bodies, error replies.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "service.h"

namespace devservice {

using nlohmann::json;

// Thrown by handlers; becomes a reply with this status and {"error": message}.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& message, json extra = json::object())
      : std::runtime_error(message), status(status), extra(std::move(extra)) {}
  int status;
  json extra;  // further members of the error body
};

inline constexpr const char* kNotSignedIn = "not signed in";
// The longest id the service issues or accepts in a path or a body.
inline constexpr std::size_t kMaxIdLength = 64;

struct Caller {
  std::int64_t account_id = 0;
  std::int64_t session_id = 0;
  std::string email;
  // As recorded with the session.
  std::optional<std::string> device;
  std::optional<std::string> app;
  std::int64_t last_seen = 0;
};

struct ApiRequest {
  const httplib::Request& http;
  Service& service;
  Connection& db;   // leased for this request
  Caller caller;    // the signed-in account; empty for public routes
  json body;        // always an object ({} without a body)

  std::string path_param(std::size_t index) const { return http.matches[index].str(); }
  // The id the path names: 404 with `missing` when it cannot be one the service issued.
  std::string path_id(const char* missing) const;
  std::int64_t now() const { return service.clock.now_ms(); }
};

// What an API handler answers with status 200: a JSON document, or JSON text it wrote itself
// (for large replies, see item_records.h).
class ApiReply {
 public:
  ApiReply(json body) : body_(std::move(body)) {}
  static ApiReply from_text(std::string json_text) {
    ApiReply reply{json()};
    reply.text_ = std::move(json_text);
    return reply;
  }
  std::string serialize() const;

 private:
  json body_;
  std::optional<std::string> text_;
};

using ApiHandler = std::function<ApiReply(ApiRequest&)>;
using TestControlHandler = std::function<json(const json& body, Service&)>;
using RawHandler = std::function<void(const httplib::Request&, httplib::Response&, Service&)>;
// A test control: the request's JSON object body in, the reply out, with a leased connection.
using TestControl = std::function<json(const json& body, Connection& db, Service& service)>;

enum class Method { Get, Post, Put, Patch, Delete };

class Router {
 public:
  Router(httplib::Server& server, Service& service);

  // A signed-in /api call: needs X-Vault-Request: 1 and a valid bearer token, else 401.
  // The reply is the returned JSON with status 200.
  void api(Method method, const std::string& pattern, ApiHandler handler);
  // An /api call made before there is a session: X-Vault-Request: 1 and a JSON body, no token.
  void api_public(Method method, const std::string& pattern, ApiHandler handler);
  // A POST test control, registered in test mode only: like the API, it needs X-Vault-Request: 1
  // and refuses foreign origins, so no web page a developer visits can reach it.
  void test_control(const std::string& path, TestControlHandler handler);
  // Pages and files; an HttpError thrown here still becomes a JSON error reply.
  void raw(Method method, const std::string& pattern, RawHandler handler);
  // The same, for a control that works on the database.
  void test_control(const std::string& path, TestControl control);

  Service& service() { return service_; }

 private:
  void add(Method method, const std::string& pattern, httplib::Server::Handler handler);
  httplib::Server& server_;
  Service& service_;
};

void reply_json(httplib::Response& res, int status, const ApiReply& body);
void reply_error(httplib::Response& res, int status, const std::string& message, const json& extra = json::object());

// Sets up CORS, the preflight answer, notice headers, error bodies for unrouted requests.
void install_common_handling(httplib::Server& server, Service& service);

}  // namespace devservice
