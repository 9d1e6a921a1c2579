// Breach checks: the pass and its expiry, the range query over the built dataset, and the
// dataset and padding rules themselves.
#include <regex>
#include <sstream>

#include "pwned_ranges.h"
#include "service_fixture.h"

namespace devservice_test {
namespace {

using BreachTest = ServiceTest;


// The scope is the one the passes below are granted for. `json` has to be present: the range test
// drops it once and expects 400.
json range_body(const std::string& prefix) { return json{{"prefix", prefix}, {"scope", "vault"}, {"json", true}}; }

TEST_F(BreachTest, RangeNeedsALivePassAndAnswersInTheRangeFormat) {
  Session s = sign_in_with_vault("breach@example.com");
  // SHA-1 of "password".
  const std::string hash = "5BAA61E4C9B93F3F0682250B6CF8331B7EE68FD8";
  // Only 5 of the 40 hex digits, 5BAA6, are sent. The test looks for the other 35 in the answer
  // itself, so the query does not give away the whole hash.
  Reply refused = api("POST", "/api/pwned/range", s.token, range_body(hash.substr(0, 5)));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["captcha"], true);

  EXPECT_EQ(api("POST", "/api/breach/pass", s.token, json{{"scope", "vault"}, {"masterAuthKey", random_b64(32)}}).status, 403);
  EXPECT_EQ(api("POST", "/api/breach/pass", s.token, with_key(json{{"scope", "other"}})).status, 400);
  ASSERT_EQ(api("POST", "/api/breach/pass", s.token, with_key(json{{"scope", "vault"}})).status, 200);

  Reply r = api("POST", "/api/pwned/range", s.token, range_body(hash.substr(0, 5)));
  ASSERT_EQ(r.status, 200) << r.raw;
  std::istringstream lines(r.body["range"].get<std::string>());
  // std::getline splits at the newline and leaves the carriage return of a CRLF ending on the
  // line, hence the optional \r.
  static const std::regex kLine("^[0-9A-F]{35}:[0-9]+\r?$");
  std::size_t n = 0;
  std::string found;
  for (std::string line; std::getline(lines, line); ++n) {
    EXPECT_TRUE(std::regex_match(line, kLine)) << line;
    // The 35 digits and the colon fill positions 0 to 35, so the count starts at 36. A carriage
    // return left at its end does no harm, as std::stoll stops there.
    if (line.starts_with(hash.substr(5) + ":")) found = line.substr(36);
  }
  EXPECT_GE(n, devservice::kRangeMinLines);
  EXPECT_LE(n, devservice::kRangeMaxLines);
  ASSERT_FALSE(found.empty()) << "the dataset holds the common passwords";
  EXPECT_GT(std::stoll(found), 1000000);

  // Lower case, four digits, six digits, a letter past F, and five characters ending in a newline,
  // which a loose end-of-line match could let through.
  for (const char* bad : {"5baa6", "5BAA", "5BAA61", "G0000", "5BAA\n"}) {
    EXPECT_EQ(api("POST", "/api/pwned/range", s.token, range_body(bad)).status, 400) << bad;
  }
  json no_json = range_body("5BAA6");
  no_json.erase("json");
  EXPECT_EQ(api("POST", "/api/pwned/range", s.token, no_json).status, 400);
}

TEST_F(BreachTest, PassExpiresWithTheClockAndIsPerSession) {
  Session s = sign_in_with_vault("expiry@example.com");
  ASSERT_EQ(api("POST", "/api/breach/pass", s.token, with_key(json{{"scope", "vault"}})).status, 200);
  // Same account, second session: the pass stays with the session that asked for it.
  Session other = sign_in("expiry@example.com");
  EXPECT_EQ(api("POST", "/api/pwned/range", other.token, range_body("00000")).status, 403) << "another session's pass";
  EXPECT_EQ(api("POST", "/api/pwned/range", s.token, range_body("00000")).status, 200);
  // Moves the service's clock by 600000 ms, ten minutes, instead of waiting. The same session can
  // then get a new pass.
  ASSERT_EQ(test_control("/__test/clock", json{{"advanceMs", 10 * 60 * 1000}}).status, 200);
  Reply expired = api("POST", "/api/pwned/range", s.token, range_body("00000"));
  EXPECT_EQ(expired.status, 403);
  EXPECT_EQ(expired.body["captcha"], true);
  ASSERT_EQ(api("POST", "/api/breach/pass", s.token, with_key(json{{"scope", "vault"}})).status, 200);
  EXPECT_EQ(api("POST", "/api/pwned/range", s.token, range_body("00000")).status, 200);
}

TEST_F(BreachTest, OutageMakesEveryApiCallAnswer503UntilLifted) {
  Session s = sign_in("outage@example.com");
  ASSERT_EQ(test_control("/__test/outage", json{{"on", true}}).status, 200);
  Reply down = api("GET", "/api/account/me", s.token);
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body["error"], "service unavailable");
  // The refused call is still logged, and test controls keep answering during the outage;
  // otherwise the test could not lift it.
  EXPECT_EQ(test_control("/__test/requests", json::object()).body["requests"].back()["status"], 503);
  EXPECT_EQ(test_control("/__test/outage", json{{"on", "yes"}}).status, 400);
  ASSERT_EQ(test_control("/__test/outage", json{{"on", false}}).status, 200);
  EXPECT_EQ(api("GET", "/api/account/me", s.token).status, 200);
}

TEST(PwnedDataset, ParsesValidLinesAndPadsToTheGivenLength) {
  // The first two lines are valid and share the prefix 5BAA6, one ending in CRLF and one in LF.
  // The others must add nothing, the last two for a count that is no number and for being empty.
  std::istringstream in(
      "5BAA61E4C9B93F3F0682250B6CF8331B7EE68FD8:12\r\n"
      "5BAA6FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF:3\n"
      "5baa61e4c9b93f3f0682250b6cf8331b7ee68fd8:1\n"  // lower case
      "5BAA61E4C9B93F3F0682250B6CF8331B7EE68FD:1\n"   // 39 digits
      "00000000000000000000000000000000000000AA:x\n"
      "\n");
  auto table = devservice::parse_pwned_dataset(in);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table["5BAA6"], (std::vector<std::string>{"1E4C9B93F3F0682250B6CF8331B7EE68FD8:12", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF:3"}));

  int n = 0;
  // A counter in place of random digits makes the padded text predictable, so it can be compared
  // whole.
  auto pad = [&] { return std::string(34, '0') + std::to_string(n++ % 10); };
  std::string text = devservice::padded_range(table["5BAA6"], 5, pad);
  // Three padding lines bring the two real ones to five. They carry the count 0, stand in sorted
  // order with the real lines, and CRLF separates lines without following the last.
  EXPECT_EQ(text,
            "00000000000000000000000000000000000:0\r\n00000000000000000000000000000000001:0\r\n"
            "00000000000000000000000000000000002:0\r\n1E4C9B93F3F0682250B6CF8331B7EE68FD8:12\r\n"
            "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF:3");
  // The real lines have 35 + 1 + 2 = 38 and 35 + 1 + 1 = 37 characters; with one CRLF between them
  // that is 77, or 2 * 38 + 1.
  EXPECT_EQ(devservice::padded_range(table["5BAA6"], 1, pad).size(), 2 * 38u + 1) << "never fewer than the real lines";
}

}  // namespace
}  // namespace devservice_test
