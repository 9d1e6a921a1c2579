/*
 * Installs in-memory archives over a small installed tree and checks that the folder is either
 * replaced whole or left as it was. The fixture builds version 1.0.0 in root_/lib and a sentinel
 * file outside it. Tests pass install_archive an archive, the offered version and the installed
 * one, then compare the disk with a snapshot taken before. The case of an account without write
 * access runs in a child process, which sends its result back through a pipe.
 */
#include "update/install.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "archive_builder.h"
#include "minisign_tool.h"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using testing::Member;
using testing::release_tree;
using testing::tar_gz;

// Dereferences the parse result directly, so the text must be a valid version.
Version v(const char* text) { return *parse_version(text); }

// Every path under root with its content (files) or target (links).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // Links are tested first because is_regular_file follows a link and would report its target.
    // The iterator does not descend into linked folders by default.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = testing::read_file(it->path());
    } else {
      out[rel] = "dir";
    }
  }
  return out;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The tree lies two levels below root_, so a link at its top to ../../outside points at the
    // folder holding the sentinel.
    tree_.folder = root_ / "lib" / "corvane-vault";
    tree_.program = "corvane-vault";
    fs::create_directories(tree_.folder);
    fs::create_directories(root_ / "outside");
    testing::write_file(tree_.folder / "corvane-vault", "old program");
    fs::permissions(tree_.folder / "corvane-vault", fs::perms(0755));
    testing::write_file(tree_.folder / "version", "1.0.0\n");
    testing::write_file(root_ / "outside" / "sentinel", "keep");
  }
  void TearDown() override {
    // A test may have made lib/ read-only, and remove_all cannot delete entries from a folder
    // without write permission, so the modes are restored first.
    chmod(tree_.folder.c_str(), 0755);
    chmod(tree_.folder.parent_path().c_str(), 0755);
    fs::remove_all(root_);
  }
  fs::path root_;
  InstallTree tree_;
};

TEST_F(Install, SwapsInTheNewTreeAndRemovesTheOld) {
  ASSERT_TRUE(install_archive(tar_gz(release_tree("1.0.1")), tree_, v("1.0.1"), v("1.0.0")));
  EXPECT_EQ(testing::read_file(tree_.folder / "version"), "1.0.1\n");
  EXPECT_EQ(testing::read_file(tree_.folder / "share" / "readme.txt"), "release 1.0.1");
  EXPECT_EQ(fs::read_symlink(tree_.folder / "share" / "current"), "readme.txt");
  // The archive stores the program with mode 0755, and the execute bit has to survive unpacking or
  // the updated program could not start.
  EXPECT_TRUE(access((tree_.folder / "corvane-vault").c_str(), X_OK) == 0);
  // Only the installed tree is left in lib/: no sibling, no old copy.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tree_.folder.parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"corvane-vault"});
  EXPECT_EQ(testing::read_file(root_ / "outside" / "sentinel"), "keep");
}

TEST_F(Install, RefusesHostileArchivesBeforeWritingAnything) {
  struct Case {
    const char* name;
    std::vector<Member> extra;
    const char* error_start;
  };
  const std::string big(1024, 'x');
  // In the "write through symlink" row ./dir points to share, inside the tree, so the refusal is
  // about writing beneath a link at all. In the chained row "up" is the tree itself: read as text,
  // ../up/../.. from share ends one level above the tree, and followed on disk it ends two above.
  const Case cases[] = {
      {"absolute path", {{"/tmp/cv-evil", "x"}}, "refusing update: archive member \"/tmp/cv-evil\" is an absolute path"},
      {"dot-dot", {{"./share/../../outside/sentinel", "evil"}}, "refusing update: archive member \"./share/../../outside/sentinel\" has a \"..\" part"},
      {"symlink out", {{"./evil", "", AE_IFLNK, "../../outside"}}, "refusing update: archive member \"./evil\" links outside"},
      {"absolute symlink", {{"./evil", "", AE_IFLNK, "/etc"}}, "refusing update: archive member \"./evil\" links outside"},
      {"write through symlink", {{"./dir", "", AE_IFLNK, "share"}, {"./dir/x", "through"}}, "refusing update: archive member \"./dir/x\" lies beneath a link"},
      {"chained symlinks", {{"./up", "", AE_IFLNK, "."}, {"./share/esc", "", AE_IFLNK, "../up/../.."}}, "refusing update: archive member \"./share/esc\" links"},
      {"hard link out", {{"./evil", "", AE_IFREG, "", "../../outside/sentinel"}}, "refusing update: archive member \"./evil\" links outside"},
      {"absolute hard link", {{"./evil", "", AE_IFREG, "", "/etc/passwd"}}, "refusing update: archive member \"./evil\" links outside"},
      {"device", {{"./dev", "", AE_IFCHR}}, "refusing update: archive member \"./dev\" is not a file, folder or link"},
      {"fifo", {{"./pipe", "", AE_IFIFO}}, "refusing update: archive member \"./pipe\" is not a file, folder or link"},
      {"folder itself as a link", {{".", "", AE_IFLNK, "share"}}, "refusing update: archive member \".\" names the folder itself"},
      {"folder itself as a hard link", {{"./.", "", AE_IFREG, "", "version"}}, "refusing update: archive member \"./.\" names the folder itself"},
  };
  const auto before = snapshot(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto members = release_tree("1.0.1");
    // The bad members come after a complete good tree, so the refusal is due to them, and the
    // snapshot would also show good members left behind.
    members.insert(members.end(), c.extra.begin(), c.extra.end());
    auto result = install_archive(tar_gz(members), tree_, v("1.0.1"), v("1.0.0"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    EXPECT_EQ(snapshot(root_), before);
    // This path is outside root_, where the snapshot does not look.
    EXPECT_FALSE(fs::exists("/tmp/cv-evil"));
  }
  // Beyond the size limit, by the headers and by the data written.
  ArchiveLimits small{2000, 100};
  auto members = release_tree("1.0.1");
  // The 4096 bytes alone exceed the limit of 2000, while seven members stay well under 100, so
  // only the size limit can trip.
  members.push_back({"./big", std::string(4096, 'x')});
  auto result = install_archive(tar_gz(members), tree_, v("1.0.1"), v("1.0.0"), small);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "refusing update: the archive unpacks beyond its size limit");
  // The release tree has six members and a few dozen bytes, so here only the member limit of 5 can
  // trip.
  ArchiveLimits few{1 << 20, 5};
  EXPECT_EQ(install_archive(tar_gz(release_tree("1.0.1")), tree_, v("1.0.1"), v("1.0.0"), few).error(),
            "refusing update: the archive has too many members");
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(Install, RefusesATreeWhoseProgramOrVersionIsWrong) {
  struct Case {
    const char* name;
    std::vector<Member> members;
    const char* offered;
    const char* error;
  };
  // The offered version must be strictly newer than the installed one, so 1.0.0 over 1.0.0 is
  // refused. It must also match the archive's version file, whose final newline does not show in
  // the message. A program with mode 0644 counts as no program. A null error leaves the wording
  // unchecked.
  const Case cases[] = {
      {"older archive offered as newer", release_tree("0.9.0"), "1.0.1",
       "refusing update: the archive holds version 0.9.0, not the offered 1.0.1"},
      {"equal to the installed", release_tree("1.0.0"), "1.0.0",
       "refusing update: offered version 1.0.0 is not newer than the installed 1.0.0"},
      {"no program", release_tree("1.0.1", "other-name"), "1.0.1", "refusing update: the archive holds no program named corvane-vault"},
      {"program not executable", {{"./corvane-vault", "x", AE_IFREG, "", "", 0644}, {"./version", "1.0.1"}}, "1.0.1",
       "refusing update: the archive holds no program named corvane-vault"},
      {"no version file", {{"./corvane-vault", "x", AE_IFREG, "", "", 0755}}, "1.0.1",
       "refusing update: the archive does not name its version"},
      {"not an archive", {}, "1.0.1", nullptr},
  };
  const auto before = snapshot(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty member list stands for bytes that are no archive at all.
    const std::string bytes = c.members.empty() ? std::string("not a tar.gz") : tar_gz(c.members);
    auto result = install_archive(bytes, tree_, v(c.offered), v("1.0.0"));
    ASSERT_FALSE(result);
    if (c.error) {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(snapshot(root_), before);
  }
}

// As root the tree stays root's and the install runs as nobody, like a user under a system install.
std::string install_as_other_user(const std::string& archive, const InstallTree& tree) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string text = "installed";
    // The group is changed first, because after setuid the process no longer has the right to
    // change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) text = "could not drop privileges";
    auto result = install_archive(archive, tree, v("1.0.1"), v("1.0.0"));
    if (!result) text = result.error();
    (void)!write(fds[1], text.data(), text.size());
    // _exit skips the exit handlers and buffered output copied from the test process, which would
    // otherwise run or print twice.
    _exit(0);
  }
  // The parent has to close its own write end, or read would never see the end of the pipe and the
  // loop below would hang.
  close(fds[1]);
  std::string text;
  char buffer[512];
  // Reads until the child's end closes, and only then waits for it. Waiting first could block both
  // sides if the text filled the pipe.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return text;
}

TEST_F(Install, ATreeTheUserCannotWriteFailsWithASentence) {
  // Mode 0555 on lib/ stops an ordinary user from creating or renaming entries beside the
  // installed folder. Root is not held back by mode bits, so under root the child's change of user
  // does this job instead.
  if (geteuid() != 0) chmod(tree_.folder.parent_path().c_str(), 0555);
  EXPECT_EQ(install_as_other_user(tar_gz(release_tree("1.0.1")), tree_),
            "Corvane Vault is installed in " + tree_.folder.string() +
                ", which this account cannot change. Update it through your package manager.");
  // The failed install must leave the old version in place.
  EXPECT_EQ(testing::read_file(tree_.folder / "version"), "1.0.0\n");
}

TEST_F(Install, LeftoversOfAnInterruptedInstallAreCleared) {
  // The leftover sits beside the installed folder and has a folder inside, so clearing it takes a
  // recursive delete.
  fs::create_directories(tree_.folder.parent_path() / ".corvane-vault.new-abc123" / "half");
  ASSERT_TRUE(install_archive(tar_gz(release_tree("1.0.1")), tree_, v("1.0.1"), v("1.0.0")));
  EXPECT_FALSE(fs::exists(tree_.folder.parent_path() / ".corvane-vault.new-abc123"));
}

}  // namespace
}  // namespace corvane::update
