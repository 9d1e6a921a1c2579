/*
 * Exercises the updater from feed check to download to signature verification, with a stub in
 * place of the network. Each fixture test starts with an empty reply table, while the signing key
 * is shared by the suite. The three steps are separate calls: check() and download() fetch through
 * the stub, and verify() judges bytes already in hand against the key given to Updater::make.
 */
#include "update/updater.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "minisign_tool.h"

namespace corvane::update {
namespace {

using testing::base64;

// A feed and its downloads served from a table of URLs.
struct StubService {
  // Looked up at request time, so a test can change replies after the updater has been made. A URL
  // without an entry acts as an unreachable server.
  std::map<std::string, HttpReply> replies;
  std::vector<HttpRequest> seen;
  HttpGet get() {
    // The closure holds a pointer to this object, so the StubService must stay in place for as
    // long as the updater is used.
    return [this](const HttpRequest& r) -> std::expected<HttpReply, std::string> {
      // Recorded before the lookup, so failed requests show up here too.
      seen.push_back(r);
      auto it = replies.find(r.url);
      if (it == replies.end()) return std::unexpected("request to " + r.url + " failed: Couldn't connect to server");
      return it->second;
    };
  }
};

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testing::fresh_dir("updater");
    key_ = new testing::MinisignKey(dir_);
  }
  static void TearDownTestSuite() {
    delete key_;
    std::filesystem::remove_all(dir_);
  }
  Updater make() {
    auto updater = Updater::make({"https://vault.example/desktop/latest.json", base64(key_->public_key_file())}, service_.get());
    EXPECT_TRUE(updater) << updater.error();
    return *updater;
  }
  // The version is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
  // The signature "s" is a mere filler, which check() does not object to.
  void feed(const std::string& version) {
    service_.replies["https://vault.example/desktop/latest.json"] = {
        200, R"({"version":")" + version + R"(","notes":"n","url":"https://vault.example/a.tar.gz","signature":"s"})"};
  }
  static inline std::filesystem::path dir_;
  static inline testing::MinisignKey* key_ = nullptr;
  StubService service_;
};

TEST_F(UpdaterTest, OffersOnlyStrictlyNewerOrUnparseableVersions) {
  Updater updater = make();
  const Version running = *parse_version("1.2.3");
  struct Case {
    const char* offered;
    bool offer;
  };
  // "1.3" and "not a version" are no valid semantic versions and are offered all the same.
  // "1.2.3+build.7" counts as newer than 1.2.3 because build metadata breaks the tie.
  for (Case c : {Case{"1.2.4", true}, Case{"1.2.3", false}, Case{"1.2.2", false}, Case{"1.2.3-rc.1", false},
                 Case{"1.2.3+build.7", true}, Case{"1.3", true}, Case{"not a version", true}}) {
    SCOPED_TRACE(c.offered);
    feed(c.offered);
    auto offer = updater.check(running);
    // Two layers: the outer result says whether the check worked, the inner optional whether there
    // is something to offer.
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->has_value(), c.offer);
  }
  EXPECT_EQ(service_.seen.back().accept, "application/json");
}

TEST_F(UpdaterTest, ReportsFeedAndDownloadFailures) {
  Updater updater = make();
  const Version running = *parse_version("1.2.3");
  // No reply is registered yet, so the stub's connection error must come through unchanged.
  EXPECT_EQ(updater.check(running).error(), "request to https://vault.example/desktop/latest.json failed: Couldn't connect to server");
  service_.replies["https://vault.example/desktop/latest.json"] = {404, "{}"};
  EXPECT_EQ(updater.check(running).error(), "Update feed request failed with status: 404");
  // The version is newer than the running one, so the missing url has to surface as an error and
  // not as "no update".
  service_.replies["https://vault.example/desktop/latest.json"] = {200, R"({"version":"2.0.0"})"};
  EXPECT_EQ(updater.check(running).error(), "the `url` field was not set on the updater response");

  Release release{"2.0.0", std::nullopt, std::nullopt, "https://vault.example/a.tar.gz", "s"};
  service_.replies[release.url] = {404, "missing"};
  EXPECT_EQ(updater.download(release).error(), "Download request failed with status: 404");
  EXPECT_EQ(service_.seen.back().accept, "application/octet-stream");
  service_.replies[release.url] = {200, "archive bytes"};
  // The bytes are returned although the signature "s" could not verify them; the caller has to
  // call verify() before using a download.
  EXPECT_EQ(*updater.download(release), "archive bytes");
}

TEST_F(UpdaterTest, VerifiesDownloadsAgainstTheBuildsKey) {
  Updater updater = make();
  // The url is never fetched here, since verify() takes the archive bytes as an argument.
  Release release{"2.0.0", std::nullopt, std::nullopt, "u", base64(key_->sign("archive bytes"))};
  EXPECT_TRUE(updater.verify(release, "archive bytes"));
  EXPECT_EQ(updater.verify(release, "archive bytez").error(), "signature verification failed");
  // An unreadable signature gets its own message, distinct from one that parses but does not
  // match.
  release.signature = "not base64";
  EXPECT_EQ(updater.verify(release, "archive bytes").error(), "invalid minisign signature");
}

// Passing nullptr as the fetch function shows that both refusals happen in make(), before any
// request.
TEST(UpdaterSettings, ABuildWithoutAKeyRefusesEveryUpdate) {
  auto none = Updater::make({"https://vault.example/desktop/latest.json", ""}, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "This build has no update signing key, so it cannot check for or install updates.");
  auto broken = Updater::make({"https://vault.example/desktop/latest.json", "bm90IGEga2V5"}, nullptr);
  ASSERT_FALSE(broken);
  // The key parser's own message is appended, so a malformed key can be told from a missing one.
  EXPECT_EQ(broken.error(), "the update signing key of this build is unusable: invalid minisign public key");
}

}  // namespace
}  // namespace corvane::update
