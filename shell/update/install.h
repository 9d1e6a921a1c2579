#pragma once
// Puts a verified release archive in place of the installed program's folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "update/archive_check.h"
#include "update/semver.h"

namespace corvane::update {

// The folder that holds the program and its files, and the program's file name in it.
struct InstallTree {
  std::filesystem::path folder;
  std::string program;
};

// The release names its version in this file at the top of the tree.
inline constexpr const char* version_file_name = "version";

// From /proc/self/exe.
std::expected<InstallTree, std::string> running_install_tree();

// Unpacks into a new sibling folder, checks the program and its version (it must equal the
// offered one and be newer than the running one), then swaps the folders. On any failure the
// installed tree is untouched and the sibling folder is removed.
std::expected<void, std::string> install_archive(std::string_view archive, const InstallTree& tree,
                                                 const Version& offered, const Version& running,
                                                 const ArchiveLimits& limits = {});

}  // namespace corvane::update
