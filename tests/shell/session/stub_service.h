#pragma once
// A local stand-in for one POST endpoint of the vault service (the token endpoint unless
// named): answers with what the test sets and keeps the last request it saw.
#include <httplib.h>

#include <functional>
#include <mutex>
#include <thread>

#include "session/sign_in_url.h"

namespace corvane::session::testing {

class StubService {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit StubService(Handler handler, const std::string& path = "/api/account/app-token")
      : handler_(std::move(handler)) {
    server_.Post(path, [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        last_ = request;
        ++requests_;
      }
      handler_(request, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StubService() {
    server_.stop();
    thread_.join();
  }

  ServiceOrigin origin() const { return *parse_service_origin("http://127.0.0.1:" + std::to_string(port_)); }
  httplib::Request last() {
    std::lock_guard lock(mutex_);
    return last_;
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A reply with this status, JSON type and body.
  static Handler reply(int status, std::string body, std::string type = "application/json") {
    return [=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, type.c_str());
    };
  }

 private:
  Handler handler_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  httplib::Request last_;
  int requests_ = 0;
};

}  // namespace corvane::session::testing
