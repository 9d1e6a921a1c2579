// The holder's side of missions, for someone with no account: the mission page at /mission and
// its scripts, the passcode salt looked up by the code's hash, and the opening itself, which
// counts wrong passcodes and destroys the mission at its limit.
#include <fstream>
#include <sstream>

#include "codec.h"
#include "missions.h"
#include "routes.h"
#include "service_config.h"

namespace devservice {
namespace {

constexpr std::size_t kPassAuthKeyBytes = 32;
// One text for an unknown, ended, destroyed or old-kind mission: the holder learns nothing more.
constexpr const char* kNoMission =
    "No mission matches this code. It may have ended, or been destroyed after too many wrong passcodes.";

struct HeldMission {
  std::string id;
  std::string name;
  std::string pass_salt;
  std::int64_t pass_iterations = 0;
  std::string pass_auth_hash;
  std::string wrapped_key;
  std::string wrapped_key_iv;
  std::int64_t fails = 0;
  std::int64_t max_fails = 0;
  std::int64_t expires_at = 0;
};

// Codes that match nothing count against the caller's address: a code cannot be found by trying
// codes at speed, one wrong try at a time being free of any account.
void require_probe_allowance(ApiRequest& call) {
  std::int64_t wait = call.service.mission_probes.wait_ms(call.http.remote_addr, call.now());
  if (wait > 0)
    throw HttpError(429, "Too many mission codes that match nothing were tried from here. " + try_again_in(wait),
                    json{{"retryAfter", (wait + 999) / 1000}});
}

HeldMission find_by_code(ApiRequest& call, const std::string& code_hash) {
  require_probe_allowance(call);
  auto st = call.db.prepare(
      "SELECT id, name, pass_salt, pass_iterations, pass_auth_hash, wrapped_key, wrapped_key_iv, fails, max_fails, "
      "expires_at FROM missions WHERE code_hash = ?1 AND legacy = 0 AND expires_at > ?2");
  st.bind(1, code_hash).bind(2, call.now());
  if (!st.step()) {
    call.service.mission_probes.failed(call.http.remote_addr, call.now());
    throw HttpError(404, kNoMission);
  }
  return HeldMission{st.text(0),    st.text(1),    st.text(2),    st.integer(3), st.text(4),
                     st.text(5),    st.text(6),    st.integer(7), st.integer(8), st.integer(9)};
}

json open_params(ApiRequest& call) {
  purge_expired_missions(call.db, call.now());
  HeldMission mission = find_by_code(call, require_code_hash(call.body));
  return json{{"passSalt", mission.pass_salt}, {"passIterations", mission.pass_iterations}};
}

json open_mission(ApiRequest& call) {
  const std::string& code_hash = require_code_hash(call.body);
  const std::string& pass_key = require_base64(call.body, "passAuthKey", kPassAuthKeyBytes, kPassAuthKeyBytes);
  purge_expired_missions(call.db, call.now());
  // One writer at a time, so simultaneous guesses cannot slip past the failure limit.
  Transaction tx(call.db);
  HeldMission mission = find_by_code(call, code_hash);
  if (!equal_constant_time(pass_auth_hash(pass_key), mission.pass_auth_hash)) {
    std::int64_t fails = mission.fails + 1;
    if (fails >= mission.max_fails) {
      auto st = call.db.prepare("DELETE FROM missions WHERE id = ?1");
      st.bind(1, mission.id);
      st.run();
      tx.commit();
      throw HttpError(403, "Wrong passcode. That was the last try: the mission has been destroyed.",
                      json{{"destroyed", true}});
    }
    auto st = call.db.prepare("UPDATE missions SET fails = ?2 WHERE id = ?1");
    st.bind(1, mission.id).bind(2, fails);
    st.run();
    tx.commit();
    std::int64_t left = mission.max_fails - fails;
    throw HttpError(403,
                    left == 1 ? std::string("Wrong passcode. One more wrong try destroys this mission.")
                              : "Wrong passcode. " + std::to_string(left) + " more wrong tries destroy this mission.",
                    json{{"attemptsLeft", left}});
  }
  auto st = call.db.prepare("UPDATE missions SET last_opened_at = ?2 WHERE id = ?1");
  st.bind(1, mission.id).bind(2, call.now());
  st.run();
  json items = mission_items_json(call.db, mission.id);
  tx.commit();
  return json{{"name", mission.name},
              {"expiresAt", mission.expires_at},
              {"wrappedKey", mission.wrapped_key},
              {"wrappedKeyIv", mission.wrapped_key_iv},
              {"items", items}};
}

struct PageFile {
  const char* name;
  bool built;  // from the page build's output, else one of the service's own pages
  const char* type;
};

// The only files the mission page serves: no part of a request ever names a path on disk.
constexpr PageFile kPageFiles[] = {
    {"mission.html", false, "text/html; charset=utf-8"},
    {"mission.js", false, "text/javascript; charset=utf-8"},
    {"mission.css", false, "text/css; charset=utf-8"},
    {"i18n-strings.js", true, "text/javascript; charset=utf-8"},
    {"i18n.js", true, "text/javascript; charset=utf-8"},
    {"dom.js", true, "text/javascript; charset=utf-8"},
    {"hash-wasm-argon2.js", true, "text/javascript; charset=utf-8"},
    {"crypto.js", true, "text/javascript; charset=utf-8"},
    {"mission-code.js", true, "text/javascript; charset=utf-8"},
};

void serve_page_file(const PageFile& file, httplib::Response& res, const Service& service) {
  std::string path = (file.built ? service.options.ui_dir : std::string(kPagesDir)) + "/" + file.name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw HttpError(500, std::string("mission page file missing: ") + file.name + " (build the pages first)");
  std::ostringstream body;
  body << in.rdbuf();
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  if (std::string_view(file.type).starts_with("text/html")) res.set_header("Content-Security-Policy", kPagePolicy);
  res.set_content(body.str(), file.type);
}

}  // namespace

void register_mission_open_routes(Router& router) {
  router.api_public(Method::Post, "/api/mission/open/params", open_params);
  router.api_public(Method::Post, "/api/mission/open", open_mission);
  router.raw(Method::Get, "/mission/?", [](const httplib::Request&, httplib::Response& res, Service& service) {
    serve_page_file(kPageFiles[0], res, service);
  });
  router.raw(Method::Get, R"(/mission/([A-Za-z0-9.-]+))",
             [](const httplib::Request& req, httplib::Response& res, Service& service) {
               std::string name = req.matches[1].str();
               for (const auto& file : kPageFiles) {
                 if (name == file.name) return serve_page_file(file, res, service);
               }
               throw HttpError(404, "not found");
             });
}

}  // namespace devservice
