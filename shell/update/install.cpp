/*
 * Replaces the installed program folder with the contents of an archive held in memory.
 * install_archive reads the archive twice: list_members gathers the headers for check_members,
 * then extract unpacks into a new sibling folder using the approved places. check_unpacked
 * examines that folder, and only then does swap_in exchange it with the installed one. Until that
 * exchange the installed tree is left alone, and a failure after the new folder is made removes
 * that folder.
 */
#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace corvane::update {
namespace {

namespace fs = std::filesystem;

struct ReadCleanup {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCleanup {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadCleanup>;
using Writer = std::unique_ptr<archive, WriteCleanup>;

// The reader works directly on the given memory, so bytes must outlive it.
std::expected<Reader, std::string> open_archive(std::string_view bytes) {
  Reader reader(archive_read_new());
  if (!reader) return std::unexpected(std::string("could not read the update archive"));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected("could not read the update archive: " + std::string(archive_error_string(reader.get())));
  }
  return reader;
}

ArchiveMember::Kind kind_of(archive_entry* entry) {
  // Asked first because a hard link can also carry an ordinary file type, and the switch would
  // then take it for a file.
  if (archive_entry_hardlink(entry)) return ArchiveMember::Kind::hardlink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return ArchiveMember::Kind::file;
    case AE_IFDIR: return ArchiveMember::Kind::directory;
    case AE_IFLNK: return ArchiveMember::Kind::symlink;
    default: return ArchiveMember::Kind::other;
  }
}

std::expected<std::vector<ArchiveMember>, std::string> list_members(std::string_view bytes, const ArchiveLimits& limits) {
  auto reader = open_archive(bytes);
  if (!reader) return std::unexpected(reader.error());
  std::vector<ArchiveMember> members;
  archive_entry* entry = nullptr;
  int r;
  while ((r = archive_read_next_header(reader->get(), &entry)) == ARCHIVE_OK) {
    ArchiveMember m;
    const char* path = archive_entry_pathname(entry);
    // A missing name becomes "", which check_members accepts only for a directory.
    m.path = path ? path : "";
    m.kind = kind_of(entry);
    if (m.kind == ArchiveMember::Kind::hardlink) m.link = archive_entry_hardlink(entry);
    if (m.kind == ArchiveMember::Kind::symlink && archive_entry_symlink(entry)) m.link = archive_entry_symlink(entry);
    m.size = archive_entry_size(entry);
    members.push_back(std::move(m));
    // Stops one past the limit, enough for the count to be refused without listing the rest. r is
    // still ARCHIVE_OK then, which is why the test below lets that value through.
    if (members.size() > limits.max_members) break;  // check_members refuses it
  }
  if (r != ARCHIVE_EOF && r != ARCHIVE_OK) {
    return std::unexpected("could not read the update archive: " + std::string(archive_error_string(reader->get())));
  }
  return members;
}

std::expected<void, std::string> extract(std::string_view bytes, const fs::path& into,
                                         const std::vector<std::string>& places, const ArchiveLimits& limits) {
  auto reader = open_archive(bytes);
  if (!reader) return std::unexpected(reader.error());
  Writer writer(archive_write_disk_new());
  // Paths were checked already; libarchive's own checks stay on as a second guard.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  const std::string failed = "could not unpack the update: ";
  archive_entry* entry = nullptr;
  std::uint64_t written = 0;
  // i counts archive entries in the same order as list_members did, so places[i] belongs to this
  // entry. It must advance for skipped entries too, which is why it is stepped in the loop header.
  for (size_t i = 0;; ++i) {
    int r = archive_read_next_header(reader->get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK || i >= places.size()) return std::unexpected(failed + archive_error_string(reader->get()));
    // That folder already exists, as install_archive created it before calling.
    if (places[i].empty()) continue;  // the folder itself
    const std::string target = (into / places[i]).string();
    archive_entry_set_pathname(entry, target.c_str());
    if (const char* source = archive_entry_hardlink(entry)) {
      // The source is named from the archive's root, so it is moved under into just like the
      // member's own path. Dereferencing is allowed because check_members has already refused
      // sources that member_path rejects.
      const std::string source_target = (into / *member_path(source)).string();
      archive_entry_set_hardlink(entry, source_target.c_str());
    }
    // Never set-id bits or write access for others, whatever the archive says.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    archive_entry_set_uid(entry, getuid());
    archive_entry_set_gid(entry, getgid());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return std::unexpected(failed + archive_error_string(writer.get()));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while ((r = archive_read_data_block(reader->get(), &block, &size, &offset)) == ARCHIVE_OK) {
      // Counts the data actually delivered, whereas check_members added up the sizes declared in
      // the headers.
      written += size;
      if (written > limits.max_bytes) return std::unexpected(std::string("refusing update: the archive unpacks beyond its size limit"));
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        return std::unexpected(failed + archive_error_string(writer.get()));
      }
    }
    if (r != ARCHIVE_EOF) return std::unexpected(failed + archive_error_string(reader->get()));
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return std::unexpected(failed + archive_error_string(writer.get()));
    }
  }
  // Closing applies directory times and permissions that libarchive holds back until the contents
  // are written. It is called explicitly because the deleter would drop an error.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return std::unexpected(failed + archive_error_string(writer.get()));
  return {};
}

std::string read_version_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be opened gives an empty string here, not an error of its own.
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::expected<void, std::string> check_unpacked(const fs::path& folder, const std::string& program,
                                                const Version& offered, const Version& running) {
  struct stat st{};
  const fs::path exe = folder / program;
  // lstat does not follow links, so a symbolic link under the program's name is refused even if it
  // leads to an executable.
  if (lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
    return std::unexpected("refusing update: the archive holds no program named " + program);
  }
  const std::string text = read_version_file(folder / version_file_name);
  auto version = parse_version(text);
  if (!version) return std::unexpected(std::string("refusing update: the archive does not name its version"));
  // The version inside the archive must equal the offered one, so an archive of another release is
  // refused even when it is newer than the running version.
  if (compare(*version, offered) != 0) {
    return std::unexpected("refusing update: the archive holds version " + to_string(*version) + ", not the offered " +
                           to_string(offered));
  }
  if (!newer_than(*version, running)) {
    return std::unexpected("refusing update: offered version " + to_string(*version) + " is not newer than the installed " +
                           to_string(running));
  }
  return {};
}

bool writable(const fs::path& path) { return access(path.c_str(), W_OK) == 0; }

// Leftovers of an install that was interrupted before its swap.
void remove_stale_siblings(const fs::path& parent, const std::string& prefix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(parent, ec)) {
    // The prefix also covers the ".old" folder that swap_in makes, since that name is built from
    // the new folder's own.
    if (e.path().filename().string().starts_with(prefix)) fs::remove_all(e.path(), ec);
  }
}

// Exchanges the two folders in one step; where the file system cannot, two renames.
std::expected<void, std::string> swap_in(const fs::path& fresh, const fs::path& installed) {
  // After the exchange, fresh names the old tree, which the caller then deletes.
  if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) return {};
  // These codes say that the exchange itself is not supported; any other error would not be cured
  // by trying plain renames.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return std::unexpected("could not move the update into " + installed.string() + ": " + std::strerror(errno));
  }
  const fs::path aside = fresh.string() + ".old";
  if (rename(installed.c_str(), aside.c_str()) != 0) {
    return std::unexpected("could not move the update into " + installed.string() + ": " + std::strerror(errno));
  }
  if (rename(fresh.c_str(), installed.c_str()) != 0) {
    // Saved because the rename that puts the old tree back may overwrite errno.
    const int error = errno;
    (void)rename(aside.c_str(), installed.c_str());
    return std::unexpected("could not move the update into " + installed.string() + ": " + std::strerror(error));
  }
  (void)rename(aside.c_str(), fresh.c_str());
  return {};
}

}  // namespace

std::expected<InstallTree, std::string> running_install_tree() {
  std::error_code ec;
  // On Linux this link names the executable of the running process, so the result does not depend
  // on the working directory or on how the program was started.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::unexpected(std::string("could not find the installed program"));
  return InstallTree{exe.parent_path(), exe.filename().string()};
}

std::expected<void, std::string> install_archive(std::string_view archive, const InstallTree& tree,
                                                 const Version& offered, const Version& running,
                                                 const ArchiveLimits& limits) {
  const fs::path folder = tree.folder.lexically_normal();
  const fs::path parent = folder.parent_path();
  // The parent has to be writable as well, because the new folder is created there and the swap
  // renames entries in it.
  if (!writable(folder) || !writable(parent)) {
    return std::unexpected("Corvane Vault is installed in " + folder.string() +
                           ", which this account cannot change. Update it through your package manager.");
  }
  auto members = list_members(archive, limits);
  if (!members) return std::unexpected(members.error());
  auto places = check_members(*members, limits);
  if (!places) return std::unexpected(places.error());

  // The new folder sits beside the installed one because a rename cannot cross file systems. For a
  // folder "app" the prefix is ".app.new-".
  const std::string prefix = "." + folder.filename().string() + ".new-";
  remove_stale_siblings(parent, prefix);
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) {
    return std::unexpected("could not prepare the update next to " + folder.string() + ": " + std::strerror(errno));
  }
  const fs::path fresh = pattern;
  // mkdtemp creates the folder with mode 0700; once swapped in, that would shut other accounts out
  // of the program.
  chmod(fresh.c_str(), 0755);
  // Errors are ignored, so a failed clean-up neither hides the original error nor turns a finished
  // install into a failure; remove_stale_siblings tries again next time.
  auto discard = [&fresh] {
    std::error_code ec;
    fs::remove_all(fresh, ec);
  };
  if (auto unpacked = extract(archive, fresh, *places, limits); !unpacked) {
    discard();
    return unpacked;
  }
  if (auto checked = check_unpacked(fresh, tree.program, offered, running); !checked) {
    discard();
    return checked;
  }
  if (auto swapped = swap_in(fresh, folder); !swapped) {
    discard();
    return swapped;
  }
  discard();  // now the old tree
  return {};
}

}  // namespace corvane::update
