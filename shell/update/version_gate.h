#pragma once
// The minimum-version gate: is the running version still accepted by the service?
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "update/http_get.h"
#include "update/semver.h"

namespace corvane::update {

struct VersionGate {
  std::string current;
  bool outdated = false;
  std::optional<std::string> minimum;  // normalised; absent when the document was not usable
  std::optional<std::string> reason;
};

// {current, outdated, minimum, reason}, in that order.
nlohmann::ordered_json to_json(const VersionGate& gate);

// The decision from the reply (or its failure); anything unusable passes the gate.
VersionGate gate_from_reply(const Version& current, const std::expected<HttpReply, std::string>& reply);

// GET origin + "/desktop/minimum.json" within 10 s. Never fails.
VersionGate version_gate(const std::string& service_origin, const Version& current, const HttpGet& get);

}  // namespace corvane::update
