// A devservice process started for one test, and a small client for its API.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "codec.h"

#include <filesystem>
#include <string>
#include <vector>

namespace devservice_test {

using nlohmann::json;

struct Reply {
  int status = 0;
  json body;  // parsed body, or null when it is not JSON
  httplib::Headers headers;
  std::string raw;
  std::string header(const std::string& name) const;
};

// Runs build/bin/devservice with a private temporary directory and port 0.
class ServiceProcess {
 public:
  ServiceProcess();
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Arguments after --listen and --db for the next start().
  void set_extra_args(std::vector<std::string> args) { extra_args_ = std::move(args); }
  void start();
  void stop();
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  httplib::Client client() const;
  // Sends bytes as they are and returns the whole reply as it came (the client decodes headers).
  std::string raw_exchange(const std::string& request_text) const;

  // Runs the binary with these arguments only and returns its exit status.
  static int run_to_exit(const std::vector<std::string>& args);

 private:
  std::vector<std::string> extra_args_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string host_;
  int port_ = 0;
};

struct Session {
  std::string email;
  std::string token;
};

// base64 of n random bytes.
std::string random_b64(std::size_t n);
// The S256 code challenge of a verifier.
std::string challenge_of(const std::string& verifier);
std::string random_verifier();
using devservice::percent_encode;

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.set_extra_args(service_args());
    service.start();
  }
  virtual std::vector<std::string> service_args() const { return {"--test-mode"}; }

  Reply request(const std::string& method, const std::string& path, const json* body = nullptr,
                const std::string& token = "", httplib::Headers extra = {});
  // POST with a JSON body and no sign-in (raw exchanges).
  Reply post_json(const std::string& path, const json& body, httplib::Headers extra = {}) {
    return request("POST", path, &body, "", std::move(extra));
  }
  // A test control: POST with X-Vault-Request: 1, as every caller of them must send.
  Reply test_control(const std::string& path, const json& body, httplib::Headers extra = {}) {
    extra.emplace("X-Vault-Request", "1");
    return post_json(path, body, std::move(extra));
  }
  Reply api(const std::string& method, const std::string& path, const std::string& token,
            const json& body = json());
  // Test-mode sign-in: follows the redirect and exchanges the code. Returns the Location too.
  std::string sign_in_code(const std::string& email, const std::string& challenge);
  Reply exchange(const std::string& code, const std::string& verifier);
  Session sign_in(const std::string& email);
  // Signs in and sets up a vault; returns the session and fills `master_auth_key`.
  Session sign_in_with_vault(const std::string& email);

  json envelope() const { return json{{"iv", random_b64(12)}, {"ct", random_b64(40)}}; }
  json with_key(json body) const {
    body["masterAuthKey"] = master_auth_key;
    return body;
  }

  ServiceProcess service;
  std::string master_auth_key = random_b64(32);
};

}  // namespace devservice_test
