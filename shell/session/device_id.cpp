#include "session/device_id.h"

#include <cctype>

#include "session/utf8.h"

namespace corvane::session {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s, auto&& drop) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string parse_ioreg_platform_uuid(std::string_view output) {
  const std::string text = utf8_lossy(output);
  std::string_view rest = text;
  while (true) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t equals = line.find('=');
    if (line.find("IOPlatformUUID") != std::string_view::npos && equals != std::string_view::npos) {
      std::string_view value = trim(line.substr(equals + 1), is_space);
      return std::string(trim(value, [](char c) { return c == '"'; }));
    }
    if (end == std::string_view::npos) return "";
    rest.remove_prefix(end + 1);
  }
}

std::string machine_id_as_uuid(std::string_view machine_id) {
  machine_id = trim(machine_id, is_space);
  if (machine_id.size() != 32) return "";
  std::string uuid;
  for (size_t i = 0; i < machine_id.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(machine_id[i]);
    if (!std::isxdigit(c)) return "";
    if (i == 8 || i == 12 || i == 16 || i == 20) uuid.push_back('-');
    uuid.push_back(static_cast<char>(std::toupper(c)));
  }
  return uuid;
}

std::string device_id(const platform::MachineId& source) {
  auto raw = source.read();
  return raw ? machine_id_as_uuid(*raw) : "";
}

}  // namespace corvane::session
