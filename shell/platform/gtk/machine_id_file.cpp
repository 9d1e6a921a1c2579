#include "platform/gtk/machine_id_file.h"

#include <fstream>
#include <sstream>

namespace corvane::platform {

MachineIdFile::MachineIdFile() : MachineIdFile({"/etc/machine-id", "/var/lib/dbus/machine-id"}) {}

MachineIdFile::MachineIdFile(std::vector<std::string> paths) : paths_(std::move(paths)) {}

std::optional<std::string> MachineIdFile::read() const {
  for (const auto& path : paths_) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    std::string value = text.str();
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
    // An empty file means "not yet initialised" (systemd's first boot): try the next source.
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

}  // namespace corvane::platform
