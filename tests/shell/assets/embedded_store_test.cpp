// The store this build embeds: its policy, script hashes and digest list against the served bytes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "app/asset_store.h"
#include "build_config.h"

namespace corvane::assets {
namespace {

// Returns the 32 raw digest bytes, not text; base64() and hex() below turn them into the two
// written forms.
std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

std::string base64(const std::string& bytes) {
  // Every 3 bytes, rounded up, become 4 characters, and one more is needed for the NUL that
  // EVP_EncodeBlock writes. A 32-byte digest gets 4 * 11 + 1 = 45 characters, and the resize cuts
  // it to the 44 that count.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a negative char would give an index outside the 16 digits after the
  // shift.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Returns the sources of one directive, without its name, up to the next semicolon, or an empty
// string if it is absent. The name must stand at the start of the policy or after "; ", so it
// cannot match in the middle of another one. It goes into the pattern as it is, so it must hold no
// regex characters.
std::string directive(const std::string& policy, const std::string& name) {
  std::smatch m;
  return std::regex_search(policy, m, std::regex("(^|; )" + name + " ([^;]*)")) ? m[2].str() : "";
}

TEST(EmbeddedStore, PolicySettingOfThisBuild) {
  const std::string expected =
      std::string("default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
                  "img-src 'self' data:; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost ") +
      build::service_origin +
      "; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
      "require-trusted-types-for 'script'; trusted-types corvane-dom";
  std::string policy = serve_asset("/").content_security_policy;
  // The served header is the setting with hash sources added inside script-src.
  EXPECT_EQ(std::regex_replace(policy, std::regex(" 'sha256-[^']*'"), ""), expected);
}

TEST(EmbeddedStore, OneHashSourcePerScriptMatchingTheServedBytes) {
  // A multiset counts repeats: two scripts with the same bytes would need two equal sources in the
  // policy, where a set would accept one.
  std::multiset<std::string> expected;
  for (const auto& key : asset_keys()) {
    if (key.ends_with(".js")) expected.insert("'sha256-" + base64(sha256(serve_asset(key).body)) + "'");
  }
  ASSERT_FALSE(expected.empty());

  for (const auto& key : asset_keys()) {
    AssetResponse page = serve_asset(key);
    ASSERT_EQ(page.status, 200) << key;
    if (!key.ends_with(".html")) {
      // Only pages carry a policy; scripts, styles and other files are served without one.
      EXPECT_EQ(page.content_security_policy, "") << key;
      continue;
    }
    EXPECT_EQ(page.content_security_policy, content_security_policy()) << key;
    std::multiset<std::string> found;
    const std::regex source("'sha256-[A-Za-z0-9+/]+={0,2}'");
    std::string scripts = directive(page.content_security_policy, "script-src");
    for (std::sregex_iterator it(scripts.begin(), scripts.end(), source), end; it != end; ++it) found.insert(it->str());
    EXPECT_EQ(found, expected) << key;
    // and nowhere else in the policy
    std::string all = page.content_security_policy;
    // The sources inside script-src already match, so an equal count over the whole policy leaves
    // none for any other directive.
    EXPECT_EQ(std::distance(std::sregex_iterator(all.begin(), all.end(), source), std::sregex_iterator()),
              static_cast<long>(expected.size()));
  }
}

TEST(EmbeddedStore, DigestListMatchesTheEmbeddedFilesInOrder) {
  // The order is part of the check, as the lines are compared as a sequence. The list covers the
  // files of the vault page; those of the small windows, such as launcher.js, are not in it.
  const std::vector<std::string> order = {
      "app.html", "styles.css", "i18n.js", "i18n-strings.js", "theme.js", "notice.js", "console-warn.js",
      "dom.js", "integrity.js", "wordlist.js", "keypin.js", "manifest.js", "backup.js", "rotation.js",
      "recovery.js", "health.js", "importers.js", "pwstrength.js", "hash-wasm-argon2.js", "crypto.js",
      "totp.js", "mission-code.js", "api.js", "emergency-api.js", "offline.js", "app.js",
      "favicon.ico", "favicon-48x48.png", "favicon-vault.svg"};
  std::vector<std::string> expected_lines;
  for (const auto& name : order) {
    // Each line is the hex digest, two spaces and the name without its leading slash, the layout
    // that sha256sum prints.
    expected_lines.push_back(hex(sha256(serve_asset("/" + name).body)) + "  " + name);
  }
  AssetResponse list = serve_asset("/ASSET-HASHES.txt");
  EXPECT_EQ(list.content_type, "text/plain");
  // Checked separately because getline gives the same lines with or without a final newline.
  ASSERT_TRUE(list.body.ends_with("\n"));
  std::vector<std::string> lines;
  std::istringstream in(list.body);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), 29u);
  EXPECT_EQ(lines, expected_lines);
}

TEST(EmbeddedStore, HoldsExactlyTheFortyFilesWithTwentyEightScripts) {
  // Adding or removing an embedded file means changing this set, the count of 40 and, for a
  // script, the count of 28 as well.
  const std::set<std::string> expected = {
      "/index.html", "/launcher.js", "/about.html", "/about.js", "/style.css", "/outdated.html", "/outdated.js",
      "/update-ready.html", "/update-ready.js", "/app.html", "/styles.css", "/app.js", "/dom.js", "/api.js",
      "/emergency-api.js", "/crypto.js", "/hash-wasm-argon2.js", "/manifest.js", "/integrity.js", "/backup.js",
      "/importers.js", "/recovery.js", "/rotation.js", "/keypin.js", "/offline.js", "/health.js", "/totp.js",
      "/wordlist.js", "/pwstrength.js", "/mission-code.js", "/i18n.js", "/i18n-strings.js", "/theme.js",
      "/notice.js", "/console-warn.js", "/favicon.ico", "/favicon-48x48.png", "/favicon-vault.svg",
      "/ASSET-HASHES.txt", "/third-party-licenses.txt"};
  auto keys = asset_keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
  // The set above hides repeated keys, so the size check is what catches a key listed twice.
  EXPECT_EQ(keys.size(), 40u);
  EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const std::string& k) { return k.ends_with(".js"); }), 28);
  std::string scripts = directive(serve_asset("/app.html").content_security_policy, "script-src");
  const std::regex source("'sha256-[A-Za-z0-9+/]+={0,2}'");
  // Ties the policy to the store: as many hash sources in script-src as there are scripts, 28 of
  // each.
  EXPECT_EQ(std::distance(std::sregex_iterator(scripts.begin(), scripts.end(), source), std::sregex_iterator()), 28);
}

TEST(EmbeddedStore, SmallPagesAndSharedFilesAreEmbedded) {
  for (const char* key : {"/index.html", "/about.html", "/outdated.html", "/update-ready.html", "/style.css",
                          "/launcher.js", "/about.js", "/outdated.js", "/update-ready.js", "/hash-wasm-argon2.js",
                          "/favicon.ico", "/favicon-48x48.png", "/favicon-vault.svg", "/ASSET-HASHES.txt",
                          "/third-party-licenses.txt"}) {
    AssetResponse r = serve_asset(key);
    EXPECT_EQ(r.status, 200) << key;
    // The generic binary type would mean that the store did not recognise the file's extension.
    EXPECT_NE(r.content_type, "application/octet-stream") << key;
    EXPECT_FALSE(r.body.empty()) << key;
  }
  EXPECT_NE(serve_asset("/third-party-licenses.txt").body.find("hash-wasm"), std::string::npos);
  // the launcher page is what an unknown script path gets
  AssetResponse missing = serve_asset("/mistyped.js");
  // The fallback is a full page answer: the type is HTML although the path ends in .js, and the
  // policy comes with it.
  EXPECT_EQ(missing.body, serve_asset("/index.html").body);
  EXPECT_EQ(missing.content_type, "text/html");
  EXPECT_EQ(missing.content_security_policy, content_security_policy());
}

}  // namespace
}  // namespace corvane::assets
