/*
 * Hands update feed bodies to read_feed for target linux-x86_64 and bundle type tar, and checks
 * which entry is chosen or which error comes back. A feed is either a `platforms` object keyed by
 * target or a single entry at the top level. No request is made; the JSON is given as text.
 */
#include "update/feed.h"

#include <gtest/gtest.h>

namespace corvane::update {
namespace {

// A row sets either url or error and leaves the other null; the loop picks its branch by url.
struct FeedCase {
  const char* name;
  const char* body;
  const char* url;  // expected url, or null when an error is expected
  const char* error;
};

TEST(Feed, SelectsThisInstallationsEntry) {
  // In the first row both linux-x86_64 and linux-x86_64-tar exist, and u-tar wins because the key
  // with the bundle type is preferred. The second row has no such key and falls back to the bare
  // target. A null signature counts as not set, while a value of another type gets its own
  // message. An empty array under `platforms` is an error even though the key holds no entries.
  const FeedCase cases[] = {
      {"target with bundle type first",
       R"({"version":"1.3.0","platforms":{"linux-x86_64":{"url":"u-plain","signature":"s"},"linux-x86_64-tar":{"url":"u-tar","signature":"s"}}})",
       "u-tar", nullptr},
      {"target alone", R"({"version":"1.3.0","platforms":{"darwin-aarch64":{"url":"mac","signature":"s"},"linux-x86_64":{"url":"u-plain","signature":"s"}}})",
       "u-plain", nullptr},
      {"single-platform feed", R"({"version":"1.3.0","url":"u-single","signature":"s"})", "u-single", nullptr},
      {"other platforms only", R"({"version":"1.3.0","platforms":{"darwin-aarch64":{"url":"mac","signature":"s"}}})",
       nullptr, "the platform `linux-x86_64` was not found on the response `platforms` object"},
      {"missing url", R"({"version":"1.3.0","platforms":{"linux-x86_64":{"signature":"s"}}})", nullptr,
       "the `url` field was not set on the updater response"},
      {"missing signature", R"({"version":"1.3.0","url":"u"})", nullptr,
       "the `signature` field was not set on the updater response"},
      {"null signature", R"({"version":"1.3.0","url":"u","signature":null})", nullptr,
       "the `signature` field was not set on the updater response"},
      {"missing version", R"({"url":"u","signature":"s"})", nullptr, "the `version` field was not set on the updater response"},
      {"version not text", R"({"version":1,"url":"u","signature":"s"})", nullptr,
       "the `version` field of the updater response is not text"},
      {"url not text", R"({"version":"1.3.0","url":["u"],"signature":"s"})", nullptr,
       "the `url` field of the updater response is not text"},
      {"not json", "nope", nullptr, "the updater response is not a JSON object"},
      {"platforms not an object", R"({"version":"1.3.0","platforms":[]})", nullptr,
       "the `platforms` field of the updater response is not an object"},
  };
  for (const FeedCase& c : cases) {
    // Adds the row's name to failure messages, since the rows share the same assertion lines.
    SCOPED_TRACE(c.name);
    auto release = read_feed(c.body, "linux-x86_64", "tar");
    if (c.url) {
      // This must come before release is dereferenced. Being an ASSERT, it ends the whole test, so
      // later rows do not run after a failure.
      ASSERT_TRUE(release) << release.error();
      EXPECT_EQ(release->url, c.url);
      EXPECT_EQ(release->signature, "s");
      EXPECT_EQ(release->version, "1.3.0");
    } else {
      ASSERT_FALSE(release);
      EXPECT_EQ(release.error(), c.error);
    }
  }
}

TEST(Feed, KeepsNotesAndDate) {
  auto release = read_feed(R"({"version":"1.3.0","notes":"Fixes.","pub_date":"2026-01-01T00:00:00Z","url":"u","signature":"s"})",
                           "linux-x86_64", "tar");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->notes, "Fixes.");
  // The date is kept as the feed's text.
  EXPECT_EQ(release->pub_date, "2026-01-01T00:00:00Z");
  auto bare = read_feed(R"({"version":"1.3.0","url":"u","signature":"s"})", "linux-x86_64", "tar");
  ASSERT_TRUE(bare);
  // Missing notes stay nullopt, so they can be told apart from notes that are empty.
  EXPECT_EQ(bare->notes, std::nullopt);
}

}  // namespace
}  // namespace corvane::update
