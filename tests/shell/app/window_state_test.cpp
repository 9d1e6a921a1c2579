/*
 * Exercises the window state store through real files in a temporary directory. One test saves
 * from one store and loads into another, the other feeds damaged JSON to load() and checks what
 * get() still returns. The fixture removes the directory before and after each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "app/window_state.h"

namespace corvane::app {
namespace {

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs that happen side by side out of each other's files.
    dir = std::filesystem::temp_directory_path() /
          ("cv-ws-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string& text) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "state.json") << text;
  }
  std::filesystem::path dir;
};

TEST_F(WindowStateTest, RoundTripsEveryLabelAndCreatesTheDirectory) {
  WindowStateStore store(window_state_file(dir, "com.corvane.Vault"));
  EXPECT_EQ(store.file(), dir / "com.corvane.Vault" / ".window-state.json");
  store.put("main", {440, 600, -20, 15, false, false});
  store.put("vault", {1300, 900, std::nullopt, std::nullopt, true, true});
  // SetUp only removes the directory, so save() has to create both missing levels itself.
  ASSERT_TRUE(store.save());

  // A second store on the same path can only know these values from the file.
  WindowStateStore again(store.file());
  again.load();
  auto main = again.get("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->width, 440);
  EXPECT_EQ(main->x, -20);
  EXPECT_EQ(main->y, 15);
  auto vault = again.get("vault");
  ASSERT_TRUE(vault);
  EXPECT_FALSE(vault->x);
  EXPECT_TRUE(vault->maximized);
  EXPECT_TRUE(vault->fullscreen);
  EXPECT_FALSE(again.get("about"));
}

TEST_F(WindowStateTest, DamagedFilesFallBackToDefaults) {
  const char* files[] = {"", "not json", "[1,2]", "{\"main\": 5}", "{\"main\": {\"width\": \"wide\", \"height\": 3}}",
                         "{\"main\": {\"width\": 0, \"height\": 600}}"};
  for (const char* text : files) {
    // Opening the stream truncates state.json, so each sample fully replaces the one before.
    write(text);
    WindowStateStore store(dir / "state.json");
    store.load();
    EXPECT_FALSE(store.get("main")) << text;
  }
  // Bad flags and a lone coordinate are dropped, the size is kept.
  write(R"({"main": {"width": 500, "height": 600, "x": 3, "maximized": "yes"}})");
  WindowStateStore store(dir / "state.json");
  store.load();
  ASSERT_TRUE(store.get("main"));
  EXPECT_FALSE(store.get("main")->x);
  EXPECT_FALSE(store.get("main")->maximized);
}

}  // namespace
}  // namespace corvane::app
