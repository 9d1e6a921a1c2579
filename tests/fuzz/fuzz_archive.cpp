// Any list of member headers: checking never crashes, and what passes stays inside the folder.
// One member per line: a kind letter (f d l h, anything else: other), the path, a tab, the link.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "update/archive_check.h"

namespace {

using corvane::update::ArchiveMember;

ArchiveMember::Kind kind_of(char c) {
  switch (c) {
    case 'f': return ArchiveMember::Kind::file;
    case 'd': return ArchiveMember::Kind::directory;
    case 'l': return ArchiveMember::Kind::symlink;
    case 'h': return ArchiveMember::Kind::hardlink;
    default: return ArchiveMember::Kind::other;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  using namespace corvane::update;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<ArchiveMember> members;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    ArchiveMember m;
    m.kind = kind_of(line[0]);
    line.remove_prefix(1);
    const size_t tab = line.find('\t');
    m.path = line.substr(0, tab);
    if (tab != std::string_view::npos) m.link = line.substr(tab + 1);
    m.size = static_cast<std::int64_t>(m.path.size());
    members.push_back(std::move(m));
  }
  auto places = check_members(members, ArchiveLimits{1 << 20, 64});
  if (!places) return 0;
  if (places->size() != members.size()) std::abort();
  for (size_t i = 0; i < places->size(); ++i) {
    const std::string& place = (*places)[i];
    if (place.starts_with('/') || place == ".." || place.starts_with("../") || place.find("/../") != std::string::npos ||
        place.ends_with("/..")) {
      std::abort();
    }
    if (place.empty() && members[i].kind != ArchiveMember::Kind::directory) std::abort();
  }
  return 0;
}
