// Mail forwarding of an account's aliases. The mail routing itself lives outside this machine;
// the service keeps where an account stands with it and decides what an alias does with mail.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace devservice {

enum class Forwarding {
  NotConfigured,  // the operator has not connected mail routing for this account
  Pending,        // the real address was sent a confirmation and has not approved it yet
  Verified,       // mail to active aliases reaches the real address
};

// "none", "pending", "verified".
std::optional<Forwarding> forwarding_from_name(std::string_view name);
std::string_view forwarding_name(Forwarding state);

// The status object clients show: {configured, verified, email}.
nlohmann::json forwarding_json(Forwarding state, const std::string& email);

// A paused alias rejects mail; an active one forwards only once the real address is verified.
bool alias_delivers(bool active, Forwarding state);

}  // namespace devservice
