/*
 * Translates a forwarding state to and from its short name, into the clients' JSON, and into the
 * decision whether an alias delivers.
 */
#include "forwarding.h"

namespace devservice {

std::optional<Forwarding> forwarding_from_name(std::string_view name) {
  if (name == "none") return Forwarding::NotConfigured;
  if (name == "pending") return Forwarding::Pending;
  if (name == "verified") return Forwarding::Verified;
  // An unknown name yields no state, leaving the refusal to the caller.
  return std::nullopt;
}

std::string_view forwarding_name(Forwarding state) {
  switch (state) {
    case Forwarding::Pending: return "pending";
    case Forwarding::Verified: return "verified";
    case Forwarding::NotConfigured: break;
  }
  return "none";
}

nlohmann::json forwarding_json(Forwarding state, const std::string& email) {
  // The email is left out here, even when one was passed.
  if (state == Forwarding::NotConfigured) return {{"configured", false}, {"verified", false}};
  return {{"configured", true}, {"verified", state == Forwarding::Verified}, {"email", email}};
}

bool alias_delivers(bool active, Forwarding state) { return active && state == Forwarding::Verified; }

}  // namespace devservice
