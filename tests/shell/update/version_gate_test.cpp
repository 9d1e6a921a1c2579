/*
 * Checks the decision whether a running version is too old, based on a JSON document that names
 * the minimum. The table test hands ready replies to gate_from_reply, and the last test runs
 * version_gate with a fake fetch function to see the request and the JSON form of the result.
 * Replies that cannot be used leave the gate open: not outdated, with no minimum and no reason.
 */
#include "update/version_gate.h"

#include <gtest/gtest.h>

namespace corvane::update {
namespace {

// Wraps the reply as a successful result, so table rows can hold it next to a transport error made
// with std::unexpected.
std::expected<HttpReply, std::string> reply(long status, std::string body) { return HttpReply{status, std::move(body)}; }

// One table row: the running version and the reply go in, the last three fields are the expected
// outcome.
struct GateCase {
  const char* name;
  const char* running;
  std::expected<HttpReply, std::string> reply;
  bool outdated;
  std::optional<std::string> minimum;
  std::optional<std::string> reason;
};

TEST(VersionGate, DecidesFromTheMinimumDocument) {
  // Several unusable replies name 9.0.0, which would block 1.2.3 if it were read, so ignoring it
  // is really tested. A reason of the wrong type discards the minimum as well, while a null reason
  // counts as absent. Status 206 is accepted like 200. An equal or older minimum is still
  // reported, just without marking the version outdated.
  const GateCase cases[] = {
      {"spaces around", "1.3.9", reply(200, R"({"minimum":"  1.4.0 \n"})"), true, "1.4.0", std::nullopt},
      {"reason kept", "1.2.3", reply(200, R"({"minimum":"2.0.0","reason":"A security fix."})"), true, "2.0.0", "A security fix."},
      {"null reason", "1.2.3", reply(200, R"({"minimum":"2.0.0","reason":null})"), true, "2.0.0", std::nullopt},
      {"equal", "1.2.3", reply(200, R"({"minimum":"1.2.3","reason":"x"})"), false, "1.2.3", "x"},
      {"pre-release minimum", "1.2.3", reply(200, R"({"minimum":"1.2.3-rc.1"})"), false, "1.2.3-rc.1", std::nullopt},
      {"older minimum", "1.2.3", reply(206, R"({"minimum":"1.0.0","other":1})"), false, "1.0.0", std::nullopt},
      {"two parts", "1.2.3", reply(200, R"({"minimum":"1.4","reason":"r"})"), false, std::nullopt, std::nullopt},
      {"v prefix", "1.2.3", reply(200, R"({"minimum":"v1.4.0","reason":"r"})"), false, std::nullopt, std::nullopt},
      {"503", "1.2.3", reply(503, R"({"minimum":"9.0.0"})"), false, std::nullopt, std::nullopt},
      {"unreachable", "1.2.3", std::unexpected(std::string("down")), false, std::nullopt, std::nullopt},
      {"not json", "1.2.3", reply(200, "<html>"), false, std::nullopt, std::nullopt},
      {"not an object", "1.2.3", reply(200, R"(["9.0.0"])"), false, std::nullopt, std::nullopt},
      {"no minimum", "1.2.3", reply(200, R"({"reason":"r"})"), false, std::nullopt, std::nullopt},
      {"minimum not text", "1.2.3", reply(200, R"({"minimum":9})"), false, std::nullopt, std::nullopt},
      {"reason not text", "1.2.3", reply(200, R"({"minimum":"9.0.0","reason":5})"), false, std::nullopt, std::nullopt},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The running version is dereferenced without a check, so each row needs one that parses.
    VersionGate gate = gate_from_reply(*parse_version(c.running), c.reply);
    // The current version is filled in even when the reply was unusable.
    EXPECT_EQ(gate.current, c.running);
    EXPECT_EQ(gate.outdated, c.outdated);
    EXPECT_EQ(gate.minimum, c.minimum);
    EXPECT_EQ(gate.reason, c.reason);
  }
}

TEST(VersionGate, AsksTheMinimumDocumentWithinTenSeconds) {
  HttpRequest seen;
  // The request is copied out, because the reference is only certain to be valid during the call.
  auto gate = version_gate("https://vault.example", *parse_version("1.2.3"), [&](const HttpRequest& r) {
    seen = r;
    return reply(200, R"({"minimum":"1.3.0","reason":"old"})");
  });
  EXPECT_EQ(seen.url, "https://vault.example/desktop/minimum.json");
  // Unlike the feed and download requests, this one sets no accept type.
  EXPECT_EQ(seen.accept, "");
  EXPECT_EQ(seen.time_limit, std::chrono::seconds(10));
  // Comparing the dumped text fixes the key order along with the values.
  EXPECT_EQ(to_json(gate).dump(), R"({"current":"1.2.3","outdated":true,"minimum":"1.3.0","reason":"old"})");
  VersionGate current{"1.2.3", false, std::nullopt, std::nullopt};
  // Absent values are written as null and not left out, so readers find the same four keys in both
  // results.
  EXPECT_EQ(to_json(current).dump(), R"({"current":"1.2.3","outdated":false,"minimum":null,"reason":null})");
}

}  // namespace
}  // namespace corvane::update
