#pragma once
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::app {

// A command answers JSON or fails with one text.
using CommandResult = std::expected<nlohmann::json, std::string>;

// The failure of a command whose body is not part of this build yet.
inline constexpr const char* not_available = "not available in this build";

}  // namespace corvane::app
