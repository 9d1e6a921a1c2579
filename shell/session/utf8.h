#pragma once
#include <string>
#include <string_view>

namespace corvane::session {

// Replaces every maximal invalid UTF-8 subsequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace corvane::session
