#pragma once
// The updater: asks the feed, downloads the offered archive and checks its signature.
// Any thread; each call makes its own requests.
#include <expected>
#include <optional>
#include <string>

#include "update/feed.h"
#include "update/http_get.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace corvane::update {

struct UpdaterSettings {
  std::string endpoint;
  std::string public_key;  // base64 of a minisign public-key file; empty: updates are refused
  std::string target = "linux-x86_64";
  std::string bundle_type = "tar";
};

// The largest archive the updater holds in memory.
inline constexpr std::size_t max_archive_bytes = 256u * 1024 * 1024;

class Updater {
 public:
  // Fails when the build carries no usable public key: nothing could ever be verified.
  static std::expected<Updater, std::string> make(const UpdaterSettings& settings, HttpGet get);

  // The release when the feed offers one strictly newer than current, or one whose version does
  // not parse (the caller refuses that with its own text); none otherwise.
  std::expected<std::optional<Release>, std::string> check(const Version& current) const;
  // The whole archive, or "Download request failed with status: N".
  std::expected<std::string, std::string> download(const Release& release) const;
  std::expected<void, std::string> verify(const Release& release, const std::string& archive) const;

 private:
  Updater(UpdaterSettings settings, PublicKey key, HttpGet get)
      : settings_(std::move(settings)), key_(key), get_(std::move(get)) {}
  UpdaterSettings settings_;
  PublicKey key_;
  HttpGet get_;
};

}  // namespace corvane::update
