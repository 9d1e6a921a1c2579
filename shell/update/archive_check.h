#pragma once
// What a release archive may hold, decided from its headers before anything is written.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::update {

struct ArchiveMember {
  enum class Kind { file, directory, symlink, hardlink, other };
  std::string path;  // as the archive names it
  Kind kind = Kind::file;
  std::string link;  // symlink target or hard-link source
  std::int64_t size = 0;
};

struct ArchiveLimits {
  std::uint64_t max_bytes = 1024ull * 1024 * 1024;  // unpacked
  std::size_t max_members = 20000;
};

// The member's place inside the new folder ("" for the folder itself), or the refusal when it
// is absolute, names the folder itself without being a folder, climbs out with "..", passes through a symbolic link of the archive, links
// outside (or through another link), is a device, pipe or socket, or the whole exceeds limits.
std::expected<std::vector<std::string>, std::string> check_members(const std::vector<ArchiveMember>& members,
                                                                   const ArchiveLimits& limits = {});

// "a/./b//c" -> "a/b/c"; absolute paths and ".." parts are errors.
std::expected<std::string, std::string> member_path(std::string_view path);

}  // namespace corvane::update
