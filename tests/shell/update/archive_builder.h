/*
 * Builds a gzip-compressed tar archive in memory from a list of members and returns its bytes as a
 * string. tar_gz writes the members in list order through libarchive and does not check their
 * paths or link targets, so a test can describe a tree that an installer must refuse. release_tree
 * supplies a good member list that tests use as it is or extend first.
 */
#pragma once
// Writes tar.gz archives member by member, hostile ones included, for the install tests.
#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace corvane::update::testing {

struct Member {
  std::string path;
  std::string content;      // regular files
  unsigned type = AE_IFREG;  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO, ...
  std::string link;         // symlink target
  std::string hardlink;     // hard-link source
  unsigned mode = 0644;
  // Lets the header disagree with the data: with content "abc" and a value of 10, the header says
  // 10 while three bytes are handed over.
  long long declared_size = -1;  // -1: the content's size
};

// libarchive passes finished blocks to the callback, which appends them to out. Returning the full
// length tells it the whole block was taken.
inline std::string tar_gz(const std::vector<Member>& members) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.path.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, m.mode);
    if (!m.hardlink.empty()) archive_entry_set_hardlink(e, m.hardlink.c_str());
    if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.link.c_str());
    if (m.type == AE_IFCHR) archive_entry_set_rdev(e, 0x0103);
    // A hard link has the regular file type here but only names another member, so it gets size 0
    // and no data.
    const bool has_data = m.type == AE_IFREG && m.hardlink.empty();
    archive_entry_set_size(e, has_data ? (m.declared_size >= 0 ? m.declared_size : (long long)m.content.size()) : 0);
    archive_write_header(a, e);
    if (has_data) archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  // Closing writes out what is still buffered and the end of the archive, so out is complete only
  // after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A well-formed release tree of the given version.
inline std::vector<Member> release_tree(const std::string& version, const std::string& program = "corvane-vault") {
  return {
      {"./", "", AE_IFDIR, "", "", 0755},
      {"./" + program, "#!/bin/sh\necho " + version + "\n", AE_IFREG, "", "", 0755},
      {"./version", version + "\n"},
      {"./share/", "", AE_IFDIR, "", "", 0755},
      {"./share/readme.txt", "release " + version},
      {"./share/current", "", AE_IFLNK, "readme.txt"},
  };
}

}  // namespace corvane::update::testing
