/*
 * Answers request paths from Brotli streams embedded in the program. serve_from turns a path into
 * candidate keys, looks them up in the sorted table, decompresses the first hit and gives HTML its
 * content security policy. The table is only read and nothing is cached, so each request
 * decompresses its file anew. The public functions apply the same logic to embedded_table().
 */
#include "app/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "app/asset_table.h"

namespace corvane::assets {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> content_types{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/vnd.microsoft.icon"},
    {".txt", "text/plain"},
}};

// Binary search relies on the files being sorted by key; in an unsorted table an existing file
// could be missed.
const EmbeddedAsset* find(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.files.begin(), table.files.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  return it != table.files.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> decompress(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  size_t avail_in = stream.size();
  auto next_in = reinterpret_cast<const uint8_t*>(stream.data());
  BrotliDecoderResult result;
  // Each round empties one 16 KiB chunk into out while the decoder advances next_in and avail_in,
  // so 40000 bytes need at least three rounds. All input is supplied at once, so a truncated
  // stream asks for more input, which ends the loop and counts as failure.
  do {
    uint8_t chunk[16384];
    size_t avail_out = sizeof chunk;
    uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(next_out - chunk));
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Trailing bytes after a complete stream mean the data is not what the build wrote.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

AssetResponse failure(int status, std::string body) {
  return {status, "text/plain", "", std::move(body)};
}

}  // namespace

std::string_view content_type_for(std::string_view key) {
  for (const auto& [extension, type] : content_types) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::string policy_with_script_hashes(std::string_view setting, std::span<const std::string_view> hashes) {
  std::string policy;
  size_t start = 0;
  // The <= gives a trailing semicolon one last empty piece, so "a;" comes out as "a;" again.
  while (start <= setting.size()) {
    size_t end = setting.find(';', start);
    if (end == std::string_view::npos) end = setting.size();
    std::string_view directive = setting.substr(start, end - start);
    if (!policy.empty()) policy += ';';
    policy += directive;
    // For an empty or all-space directive find_first_not_of returns npos; clamping it to the size
    // keeps substr from throwing.
    std::string_view trimmed = directive.substr(std::min(directive.find_first_not_of(' '), directive.size()));
    // Requiring the exact name or a following space keeps script-src-elem from receiving the
    // hashes.
    if (trimmed == "script-src" || trimmed.starts_with("script-src ")) {
      for (auto hash : hashes) {
        policy += ' ';
        policy += hash;
      }
    }
    start = end + 1;
  }
  return policy;
}

AssetResponse serve_from(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path;
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = path.empty() ? std::string("index.html") : std::string(path.substr(path.starts_with('/') ? 1 : 0));

  const EmbeddedAsset* found = nullptr;
  // For "/app" or "/app/" the keys tried are /app, /app.html, /app/index.html and /index.html. An
  // unknown path therefore gets the start page with status 200, and 404 is left for a table
  // without /index.html.
  for (const std::string& key : {"/" + name, "/" + name + ".html", "/" + name + "/index.html", std::string("/index.html")}) {
    if ((found = find(table, key))) break;
  }
  if (!found) return failure(404, "not found");

  auto body = decompress(found->brotli);
  if (!body) return failure(500, "could not read embedded asset " + std::string(found->key));

  AssetResponse response{200, std::string(content_type_for(found->key)), "", std::move(*body)};
  // The found key decides, not the requested path, so "/app" served from /app.html still carries
  // the policy.
  if (found->key.ends_with(".html")) {
    response.content_security_policy = policy_with_script_hashes(table.policy_setting, table.script_hashes);
  }
  return response;
}

AssetResponse serve_asset(std::string_view request_path) { return serve_from(embedded_table(), request_path); }

std::string content_security_policy() {
  const AssetTable& table = embedded_table();
  return policy_with_script_hashes(table.policy_setting, table.script_hashes);
}

std::vector<std::string> asset_keys() {
  std::vector<std::string> keys;
  for (const auto& file : embedded_table().files) keys.emplace_back(file.key);
  return keys;
}

}  // namespace corvane::assets
