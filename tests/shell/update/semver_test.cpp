/*
 * Pins down how version strings are parsed, ordered and printed again. The comparison tests go
 * through v(), which records a failure for text that does not parse, then compare() is checked by
 * the sign of its result. Ordering follows semantic versioning, except that build metadata breaks
 * ties.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace corvane::update {
namespace {

// Returns a value, so it cannot use ASSERT_TRUE; after a recorded failure the test goes on with a
// default Version.
Version v(const char* text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
  return parsed ? *parsed : Version{};
}

TEST(Semver, PrecedenceListOfTheStandard) {
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "2.0.0",      "2.1.0",
                             "2.1.1",         "10.0.0"};
  // Neighbours are compared in both directions, so a compare() that is right one way round only
  // would still fail.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_TRUE(compare(v(ascending[i]), v(ascending[i + 1])) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare(v(ascending[i + 1]), v(ascending[i])) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(Semver, BuildMetadataDecidesOnlyWhenAllElseIsEqual) {
  EXPECT_TRUE(compare(v("1.0.0"), v("1.0.0+build")) < 0);
  EXPECT_TRUE(compare(v("1.0.0+a"), v("1.0.0+b")) < 0);
  // Build identifiers made of digits compare as numbers: 2 comes before 10, though as text "10"
  // would sort first.
  EXPECT_TRUE(compare(v("1.0.0+2"), v("1.0.0+10")) < 0);
  EXPECT_TRUE(compare(v("1.0.0+zzz"), v("1.0.1")) < 0);
  // The pre-release part is decided first, so metadata cannot lift rc.1 above the release.
  EXPECT_TRUE(compare(v("1.0.0-rc.1+zzz"), v("1.0.0")) < 0);
  EXPECT_TRUE(compare(v("1.0.0+b"), v("1.0.0+b")) == 0);
  EXPECT_FALSE(newer_than(v("1.2.3"), v("1.2.3")));
  EXPECT_TRUE(newer_than(v("1.2.3+1"), v("1.2.3")));
}

TEST(Semver, NumericIdentifiersCompareAsNumbersOfAnyLength) {
  // These identifiers do not fit in 64 bits and differ only in the last digit, so converting them
  // to an integer would overflow.
  EXPECT_TRUE(compare(v("1.0.0-99999999999999999999998"), v("1.0.0-99999999999999999999999")) < 0);
  EXPECT_TRUE(compare(v("1.0.0-999"), v("1.0.0-a")) < 0);  // numeric below alphanumeric
  EXPECT_TRUE(compare(v("1.0.0-A"), v("1.0.0-a")) < 0);    // ASCII order
}

TEST(Semver, StrictParsingRefusesWhatTheStandardRefuses) {
  // 18446744073709551616 is 2^64, one more than a 64-bit major can hold; the largest value that
  // fits is among the accepted texts below.
  for (const char* bad : {"", "1", "1.4", "v1.4.0", " 1.4.0", "1.4.0 ", "01.0.0", "1.02.0", "1.0.00", "1.0.0-01",
                          "1.0.0-", "1.0.0+", "1.0.0-a..b", "1.0.0+a..b", "1.0.0-a_b", "1.0.0+é", "1.2.3.4", "-1.0.0",
                          "1.0.0-rc.1+", "18446744073709551616.0.0", "1..0", "a.b.c"}) {
    EXPECT_FALSE(parse_version(bad)) << '"' << bad << '"';
  }
}

TEST(Semver, RendersWhatItParsed) {
  // Leading zeros are fine in build metadata ("001") and in identifiers with letters ("0A"), and
  // only the first hyphen before any '+' starts the pre-release part.
  for (const char* good : {"0.0.0", "1.2.3", "1.0.0-0A.is.legal", "1.0.0-x-y-z.--", "1.0.0+001", "1.0.0-rc.1+build.1-x",
                           "18446744073709551615.0.0"}) {
    auto parsed = parse_version(good);
    ASSERT_TRUE(parsed) << good << ": " << parsed.error();
    EXPECT_EQ(to_string(*parsed), good);
  }
  auto parsed = parse_version("1.2.3-alpha.7+sha.5114f85");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->major, 1u);
  EXPECT_EQ(parsed->patch, 3u);
  // Numeric identifiers stay text, which keeps them printable at any length.
  EXPECT_EQ(parsed->pre, (std::vector<std::string>{"alpha", "7"}));
  EXPECT_EQ(parsed->build, (std::vector<std::string>{"sha", "5114f85"}));
}

}  // namespace
}  // namespace corvane::update
