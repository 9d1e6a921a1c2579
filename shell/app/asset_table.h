#pragma once
// The generated store and the pure serving logic over it; asset_store.h is the public face.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "app/asset_store.h"

namespace corvane::assets {

// One embedded file: its key ("/" + file name) and the file as one complete Brotli stream.
struct EmbeddedAsset {
  std::string_view key;
  std::string_view brotli;
};

// What the build generates: the files sorted by key, the policy setting of the build,
// and one 'sha256-…' source per ".js" file.
struct AssetTable {
  std::span<const EmbeddedAsset> files;
  std::string_view policy_setting;
  std::span<const std::string_view> script_hashes;
};

// Defined by the generated source.
const AssetTable& embedded_table();

std::string_view content_type_for(std::string_view key);

// The setting with the hash sources appended to its script-src directive.
std::string policy_with_script_hashes(std::string_view setting, std::span<const std::string_view> hashes);

AssetResponse serve_from(const AssetTable& table, std::string_view request_path);

}  // namespace corvane::assets
