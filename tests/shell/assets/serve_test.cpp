// Serving rules over a small hand-made store, including streams that do not decompress.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/asset_table.h"

namespace corvane::assets {
namespace {

// The size variable goes in as the buffer capacity and comes back as the compressed length. A
// failure is reported with EXPECT because ASSERT macros can only return from void functions, and
// this one returns the stream.
std::string brotli(std::string_view data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  // Cuts off the unused tail of the buffer. Left in place, its zero bytes would follow the end of
  // the stream, much like the "/trailing.js" case below that must answer 500.
  out.resize(size);
  return out;
}

constexpr std::string_view kSetting = "default-src 'none'; script-src 'self'; style-src 'self'";
const std::vector<std::string_view> kHashes = {"'sha256-AAA='", "'sha256-BBB='"};

// Owns the bytes behind an AssetTable: texts are compressed, streams are taken as they are.
struct Store {
  // Filled completely before files and table are built from it. Members are destroyed in reverse
  // order, so the strings go last.
  std::vector<std::pair<std::string, std::string>> entries;  // key, stream; sorted by key
  std::vector<EmbeddedAsset> files;
  AssetTable table;

  // Streams are taken by value because the compressed texts are merged into that map. A text
  // replaces a stream with the same key, and the map's own ordering makes entries sorted without a
  // separate sort.
  explicit Store(const std::map<std::string, std::string>& texts, std::map<std::string, std::string> streams = {}) {
    for (const auto& [key, text] : texts) streams[key] = brotli(text);
    entries.assign(streams.begin(), streams.end());
    // Runs only once entries has its final size, since growing the vector later could move the
    // strings that the assets were built from.
    for (const auto& [key, stream] : entries) files.push_back({key, stream});
    table = {files, kSetting, kHashes};
  }
  // A memberwise copy would bring along a table built over the other store's members. Declaring
  // this also suppresses the implicit move constructor, so a Store stays where it was built.
  Store(const Store&) = delete;
};

// This is kSetting with both hashes added at the end of script-src, before its semicolon, each
// preceded by one space.
const std::string kPolicy = "default-src 'none'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self'";

// For example, "/app/" loses its slash, "/app" is no key, and "/app.html" then gives "vault".
// "/docs" has no ".html" entry here and ends at "/docs/index.html". A path that matches nothing
// still answers 200, with the launcher page.
TEST(ServeAsset, LookupOrderAndFallbacks) {
  Store store({{"/index.html", "launcher"},
               {"/app.html", "vault"},
               {"/app.js", "script"},
               {"/docs/index.html", "docs"},
               {"/style.css", "css"}});
  struct Case {
    std::string_view path, body, type;
    bool policy;
  };
  const Case cases[] = {
      {"/", "launcher", "text/html", true},
      {"", "launcher", "text/html", true},
      {"/index.html", "launcher", "text/html", true},
      {"/app", "vault", "text/html", true},          // the ".html" fallback
      {"/app/", "vault", "text/html", true},         // trailing slash removed first
      {"/app.html", "vault", "text/html", true},
      {"/app.js", "script", "text/javascript", false},
      {"/docs", "docs", "text/html", true},          // directory index
      {"/style.css", "css", "text/css", false},
      {"/missing.js", "launcher", "text/html", true},  // unknown paths show the launcher
      {"/APP.JS", "launcher", "text/html", true},      // keys are case-sensitive
      {"/app.js/extra", "launcher", "text/html", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    AssetResponse r = serve_from(store.table, c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.content_type, c.type);
    // Only HTML answers carry a policy, including the launcher shown for an unknown path. Scripts
    // and styles must leave it empty.
    EXPECT_EQ(r.content_security_policy, c.policy ? kPolicy : "");
  }
}

// Only the last extension counts, so "/a.js.map" is not treated as a script. Extensions without a
// listed type, here ".wasm" and ".map", become application/octet-stream.
TEST(ServeAsset, ContentTypesByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a.html", "text/html"}, {"/a.js", "text/javascript"},         {"/a.css", "text/css"},
      {"/a.svg", "image/svg+xml"}, {"/a.png", "image/png"},           {"/a.ico", "image/vnd.microsoft.icon"},
      {"/a.txt", "text/plain"}, {"/a.wasm", "application/octet-stream"}, {"/a.js.map", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(ServeAsset, BrokenStreamAnswersAnErrorNotACrash) {
  std::string good = brotli("console.log(1)");
  Store store({{"/index.html", "launcher"}},
              {{"/garbage.js", std::string("\xff\xfe not brotli at all", 20)},
               {"/truncated.js", good.substr(0, good.size() / 2)},
               {"/trailing.js", good + "junk"},
               {"/empty.js", ""}});
  // The store does have an index, so a 500 here shows that a key which is found but cannot be
  // decompressed does not fall back to the launcher. Bytes after a complete stream and a stream of
  // length zero count as broken too.
  for (std::string_view path : {"/garbage.js", "/truncated.js", "/trailing.js", "/empty.js"}) {
    AssetResponse r = serve_from(store.table, path);
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_EQ(r.content_security_policy, "") << path;
  }
}

TEST(ServeAsset, StoreWithoutIndexAnswersNotFound) {
  // The map type is spelled out because, with a single argument, bare nested braces could also be
  // read as a call to the deleted copy constructor.
  Store store(std::map<std::string, std::string>{{"/app.js", "script"}});
  AssetResponse r = serve_from(store.table, "/missing");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(serve_from(store.table, "/app.js").status, 200);
}

// An empty hash list returns the setting unchanged. The directive is found whether it stands
// alone, between others or last, and its existing sources are kept, even 'none'.
TEST(ServeAsset, HashesGoIntoScriptSrcOnly) {
  const std::vector<std::string_view> none;
  const std::tuple<std::string_view, std::span<const std::string_view>, std::string> cases[] = {
      {kSetting, kHashes, kPolicy},
      {kSetting, none, std::string(kSetting)},
      {"script-src 'self'", kHashes, "script-src 'self' 'sha256-AAA=' 'sha256-BBB='"},
      // a directive whose name merely starts with script-src is left alone
      {"script-src-elem 'self'; script-src 'none'", kHashes,
       "script-src-elem 'self'; script-src 'none' 'sha256-AAA=' 'sha256-BBB='"},
  };
  for (const auto& [setting, hashes, expected] : cases) {
    EXPECT_EQ(policy_with_script_hashes(setting, hashes), expected) << setting;
  }
}

}  // namespace
}  // namespace corvane::assets
