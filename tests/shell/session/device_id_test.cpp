/*
 * Checks how a device id is obtained: from the platform UUID in ioreg's output, or from a machine
 * id hashed together with an application key. The file reader supplies the machine id, and
 * device_id combines such a source with the key. When no usable id is found, the parsing and
 * hashing functions return an empty string.
 */
#include "session/device_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fake/fixed_machine_id.h"
#include "platform/gtk/machine_id_file.h"

namespace corvane::session {
namespace {

// The first line that has both the key and an equals sign counts. Its value is everything after
// the first equals sign, without surrounding spaces and quotes. In "further = kept" the opening
// quote goes, but the later one stays because it is not at the end.
TEST(IoregOutput, FindsThePlatformUuid) {
  struct Case {
    const char* name;
    std::string output;
    std::string want;
  };
  const Case cases[] = {
      {"quoted key and value",
       "+-o J314sAP  <class IOPlatformExpertDevice>\n    {\n      \"IOPlatformSerialNumber\" = \"C02\"\n"
       "      \"IOPlatformUUID\" = \"1A2B3C4D-0000-1111-2222-333344445555\"\n    }\n",
       "1A2B3C4D-0000-1111-2222-333344445555"},
      {"crlf line", "  \"IOPlatformUUID\" = \"ABC\"\r\nnext\r\n", "ABC"},
      {"further = kept", "\"IOPlatformUUID\" = \"a=b\"=c", "a=b\"=c"},
      {"line without = skipped", "IOPlatformUUID here\n\"IOPlatformUUID\" = \"SECOND\"", "SECOND"},
      {"no qualifying line", "\"IOPlatformSerialNumber\" = \"C02\"\n", ""},
      {"empty output", "", ""},
      {"invalid utf-8 replaced", "\"IOPlatformUUID\" = \"A\xFF\"", "A\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ioreg_platform_uuid(c.output), c.want) << c.name;
}

constexpr const char* app_key = "0123456789abcdef0123456789abcdef";

// Expected values as `systemd-id128 machine-id --app-specific=KEY --uuid` prints them for a
// machine with that id (upper-cased): the id itself never shows.
TEST(MachineId, BecomesTheAppSpecificUuid) {
  struct Case {
    const char* machine_id;
    const char* key;
    const char* want;
  };
  // An id must be 32 hex digits. Case and a final newline make no difference, so the second and
  // third rows give the same UUID. Other lengths, other characters or an unusable key give an
  // empty string.
  const Case cases[] = {
      {"3de1a7f9978077108861aa418e665a5a", app_key, "F50949F4-8743-4841-9C64-D04B15FD1889"},
      {"0123456789abcdef0123456789abcdef\n", app_key, "F24C5067-CEC2-46F0-9C4B-5B6C9ECC29F7"},
      {"0123456789ABCDEF0123456789ABCDEF", app_key, "F24C5067-CEC2-46F0-9C4B-5B6C9ECC29F7"},
      {"00000000000000000000000000000abc", app_key, "F21F126F-FB83-4489-9327-D6C15AE62C74"},
      {"", app_key, ""},
      {"uninitialized\n", app_key, ""},
      {"0123456789abcdef0123456789abcdeg", app_key, ""},
      {"0123456789abcdef0123456789abcdef00", app_key, ""},
      {"0123456789abcdef0123456789abcdef", "", ""},
      {"0123456789abcdef0123456789abcdef", "not a key", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(app_specific_id(c.machine_id, c.key), c.want) << c.machine_id;
  EXPECT_EQ(device_id(platform::FixedMachineId("00000000000000000000000000000abc"), app_key),
            "F21F126F-FB83-4489-9327-D6C15AE62C74");
  // A source without a machine id gives an empty device id, not an error.
  EXPECT_EQ(device_id(platform::FixedMachineId(std::nullopt), app_key), "");
}

TEST(MachineIdFile, FallsBackToTheNextReadableFile) {
  // The process id keeps test processes running at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("machine-id-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const char* text) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the path is returned.
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  };
  // This file can be read but holds only a newline, so it must be passed over just like a missing
  // one.
  std::string empty = write("empty", "\n");
  std::string dbus = write("dbus", "fedcba9876543210fedcba9876543210\n");
  std::string missing = (dir / "missing").string();

  EXPECT_EQ(platform::MachineIdFile({missing, dbus}).read(), "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(platform::MachineIdFile({empty, dbus}).read(), "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(platform::MachineIdFile({missing}).read(), std::nullopt);
  EXPECT_EQ(device_id(platform::MachineIdFile({missing, dbus}), app_key), "AA9BCF05-2B4D-4A8F-84A5-6BCE161697A0");
  // Reached even after a failed check, because the checks above are EXPECT and not ASSERT.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::session
