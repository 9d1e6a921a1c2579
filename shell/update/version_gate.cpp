/*
 * Fetches the service's minimum version and decides whether the current one is below it.
 * version_gate only builds the request; gate_from_reply does the judging without a network. An
 * unusable reply yields a gate with just current set, so an outage does not mark the program
 * outdated.
 */
#include "update/version_gate.h"

namespace corvane::update {
namespace {

std::string trim(const std::string& s) {
  const char* space = " \t\r\n\f\v";
  size_t first = s.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

nlohmann::ordered_json to_json(const VersionGate& gate) {
  nlohmann::ordered_json out;
  out["current"] = gate.current;
  out["outdated"] = gate.outdated;
  out["minimum"] = gate.minimum ? nlohmann::ordered_json(*gate.minimum) : nlohmann::ordered_json(nullptr);
  out["reason"] = gate.reason ? nlohmann::ordered_json(*gate.reason) : nlohmann::ordered_json(nullptr);
  return out;
}

VersionGate gate_from_reply(const Version& current, const std::expected<HttpReply, std::string>& reply) {
  VersionGate gate;
  gate.current = to_string(current);
  if (!reply || reply->status < 200 || reply->status > 299) return gate;
  // The false turns exceptions off, so malformed JSON comes back as a discarded value.
  auto doc = nlohmann::json::parse(reply->body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return gate;
  auto minimum = doc.find("minimum");
  if (minimum == doc.end() || !minimum->is_string()) return gate;
  std::optional<std::string> reason;
  if (auto r = doc.find("reason"); r != doc.end() && !r->is_null()) {
    // A reason of the wrong type discards the whole document, even beside a good minimum; a
    // missing or null one is fine.
    if (!r->is_string()) return gate;
    reason = r->get<std::string>();
  }
  auto parsed = parse_version(trim(minimum->get<std::string>()));
  if (!parsed) return gate;
  // The fields are filled only after every check has passed. The minimum itself is accepted, but
  // 1.4.0-rc.1 is outdated against 1.4.0.
  gate.outdated = compare(current, *parsed) < 0;
  gate.minimum = to_string(*parsed);
  gate.reason = std::move(reason);
  return gate;
}

VersionGate version_gate(const std::string& service_origin, const Version& current, const HttpGet& get) {
  HttpRequest request;
  request.url = service_origin + "/desktop/minimum.json";
  request.time_limit = std::chrono::seconds(10);
  request.max_body = 64 * 1024;
  return gate_from_reply(current, get(request));
}

}  // namespace corvane::update
