/*
 * Drives the minisign command line program and hands its output back as strings. A MinisignKey
 * keeps its key pair and work files in one folder, which must exist as long as the object is used,
 * because later calls read and write there. The program has to be on the PATH.
 */
#pragma once
// Throwaway minisign keys and signatures made by Debian's minisign while the tests run.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace corvane::update::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the unsigned char casts, a byte of 0x80 or more could be negative and spill ones
    // into its neighbours' bits.
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(n >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned n = (unsigned char)bytes[i] << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    // For "hi", n is 0x686900; its top three six-bit groups, 26, 6 and 36, give "aGk", and one '='
    // fills the block.
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

class MinisignKey {
 public:
  explicit MinisignKey(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    // -W creates the secret key without a password, so signing needs no prompt.
    run("minisign -G -W -f -p " + (dir_ / "key.pub").string() + " -s " + (dir_ / "key.sec").string());
  }
  std::string public_key_file() const { return read_file(dir_ / "key.pub"); }
  // The signature file of data; legacy: the plain Ed25519 form instead of the prehashed one.
  std::string sign(const std::string& data, const std::string& trusted_comment = "test release",
                   bool legacy = false) const {
    write_file(dir_ / "data", data);
    // With the previous signature gone, a failed run yields an empty string instead of a stale
    // result.
    std::filesystem::remove(dir_ / "data.minisig");
    // The comment sits in single quotes for the shell and must not contain one; the paths are
    // unquoted and must not contain spaces.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / "key.sec").string() + " -m " +
        (dir_ / "data").string() + " -t '" + trusted_comment + "'");
    return read_file(dir_ / "data.minisig");
  }

 private:
  // ASSERT_EQ only compiles in a function returning void, hence this helper. On failure it leaves
  // run() alone, and the caller carries on.
  static void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1 </dev/null").c_str()), 0) << command;
  }
  std::filesystem::path dir_;
};

// A fresh folder under the test temp dir, removed by the caller's fixture.
inline std::filesystem::path fresh_dir(const std::string& name) {
  // The process id keeps test programs running at the same time out of each other's folders.
  // ::getpid needs <unistd.h>, which the including file has to provide.
  auto dir = std::filesystem::temp_directory_path() / ("cv-update-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace corvane::update::testing
