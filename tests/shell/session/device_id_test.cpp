#include "session/device_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fake/fixed_machine_id.h"
#include "platform/gtk/machine_id_file.h"

namespace corvane::session {
namespace {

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

TEST(MachineId, BecomesAnUpperCaseUuid) {
  EXPECT_EQ(machine_id_as_uuid("0123456789abcdef0123456789abcdef\n"), "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(machine_id_as_uuid(""), "");
  EXPECT_EQ(machine_id_as_uuid("uninitialized\n"), "");
  EXPECT_EQ(machine_id_as_uuid("0123456789abcdef0123456789abcdeg"), "");
  EXPECT_EQ(machine_id_as_uuid("0123456789abcdef0123456789abcdef00"), "");
  EXPECT_EQ(device_id(platform::FixedMachineId("00000000000000000000000000000abc")),
            "00000000-0000-0000-0000-000000000ABC");
  EXPECT_EQ(device_id(platform::FixedMachineId(std::nullopt)), "");
}

TEST(MachineIdFile, FallsBackToTheNextReadableFile) {
  auto dir = std::filesystem::temp_directory_path() / ("machine-id-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const char* text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  };
  std::string empty = write("empty", "\n");
  std::string dbus = write("dbus", "fedcba9876543210fedcba9876543210\n");
  std::string missing = (dir / "missing").string();

  EXPECT_EQ(platform::MachineIdFile({missing, dbus}).read(), "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(platform::MachineIdFile({empty, dbus}).read(), "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(platform::MachineIdFile({missing}).read(), std::nullopt);
  EXPECT_EQ(device_id(platform::MachineIdFile({missing, dbus})), "FEDCBA98-7654-3210-FEDC-BA9876543210");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::session
