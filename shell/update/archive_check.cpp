/*
 * Judges an archive's member list by names, kinds and declared sizes alone, without touching the
 * disk. check_members normalises each path through member_path, collecting the results and the set
 * of symbolic links, then goes over the members again to test them against that set. The first
 * refusal ends the check. On success the returned places line up index for index with the members
 * given.
 */
#include "update/archive_check.h"

#include <set>

namespace corvane::update {
namespace {

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound is <= so that start may equal the size after a trailing slash; that last part is
  // empty and dropped. Setting slash to the size makes start size + 1, which ends the loop.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = slash + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

std::string refused(const std::string& path, const std::string& why) {
  return "refusing update: archive member \"" + path + "\" " + why;
}

}  // namespace

std::expected<std::string, std::string> member_path(std::string_view path) {
  if (path.starts_with('/')) return std::unexpected(std::string("is an absolute path"));
  auto parts = split(path);
  // Any ".." is refused, even one that would stay inside, such as "a/../b".
  for (const auto& part : parts) {
    if (part == "..") return std::unexpected(std::string("has a \"..\" part"));
  }
  return join(parts, parts.size());
}

std::expected<std::vector<std::string>, std::string> check_members(const std::vector<ArchiveMember>& members,
                                                                   const ArchiveLimits& limits) {
  if (members.size() > limits.max_members) return std::unexpected(std::string("refusing update: the archive has too many members"));
  std::vector<std::string> places;
  std::set<std::string> links;
  std::uint64_t total = 0;
  for (const auto& m : members) {
    auto place = member_path(m.path);
    if (!place) return std::unexpected(refused(m.path, place.error()));
    if (m.kind == ArchiveMember::Kind::other) return std::unexpected(refused(m.path, "is not a file, folder or link"));
    // The new folder itself can only be a folder; a link or file there has no parent to resolve from.
    if (place->empty() && m.kind != ArchiveMember::Kind::directory) {
      return std::unexpected(refused(m.path, "names the folder itself"));
    }
    if (m.size < 0) return std::unexpected(refused(m.path, "has a negative size"));
    // The negative test above must come first, since the cast would turn -1 into a huge unsigned
    // number.
    total += static_cast<std::uint64_t>(m.size);
    if (total > limits.max_bytes) return std::unexpected(std::string("refusing update: the archive unpacks beyond its size limit"));
    if (m.kind == ArchiveMember::Kind::symlink) links.insert(*place);
    places.push_back(std::move(*place));
  }
  // A second pass is needed because a link may be listed after the members beneath it, so the set
  // must be complete first.
  for (size_t i = 0; i < members.size(); ++i) {
    const auto& m = members[i];
    auto parts = split(places[i]);
    // Tests each parent but not the member itself: "a/b/c" looks up "a" and "a/b".
    for (size_t n = 1; n < parts.size(); ++n) {
      if (links.contains(join(parts, n))) return std::unexpected(refused(m.path, "lies beneath a link"));
    }
    if (m.kind == ArchiveMember::Kind::hardlink) {
      auto source = member_path(m.link);
      if (!source || source->empty()) return std::unexpected(refused(m.path, "links outside the archive"));
      if (links.contains(*source)) return std::unexpected(refused(m.path, "links to a link"));
    }
    if (m.kind == ArchiveMember::Kind::symlink) {
      if (m.link.empty() || m.link.starts_with('/')) return std::unexpected(refused(m.path, "links outside the archive"));
      // Resolve the target by name from the link's folder; each step must stay inside and
      // must not pass through another link, whose own target could lead anywhere.
      std::vector<std::string> at(parts.begin(), parts.end() - 1);
      for (const auto& step : split(m.link)) {
        if (step == "..") {
          if (at.empty()) return std::unexpected(refused(m.path, "links outside the archive"));
          at.pop_back();
        } else {
          at.push_back(step);
          if (links.contains(join(at, at.size()))) return std::unexpected(refused(m.path, "links to a link"));
        }
      }
    }
  }
  return places;
}

}  // namespace corvane::update
