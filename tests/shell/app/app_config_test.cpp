/*
 * Table and example checks of the app configuration: which strings pass as a bare service origin,
 * and how three base folders become the window state, data and cache paths.
 */
#include <gtest/gtest.h>

#include "app/app_config.h"
#include "build_config.h"

namespace corvane::app {
namespace {

// An http or https scheme and a host, with an optional port, make an origin; one trailing slash
// already spoils it.
TEST(AppConfig, ServiceOriginMustBeAnOrigin) {
  struct Case {
    const char* text;
    bool origin;
  } cases[] = {
      {"http://127.0.0.1:8787", true},
      {"https://vault.example.com", true},
      {"https://vault.example.com/", false},
      {"https://vault.example.com/api", false},
      {"https://vault.example.com?x", false},
      {"https://user@vault.example.com", false},
      {"ftp://vault.example.com", false},
      {"vault.example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_origin(c.text), c.origin) << c.text;
}

TEST(AppConfig, PathsFollowTheApplicationId) {
  // The arguments are the config, data and cache roots, in that order.
  auto config = build_app_config("/c", "/d", "/k");
  ASSERT_TRUE(config) << config.error();
  const std::string id = build::app_id;
  EXPECT_EQ(config->window_state_file, "/c/" + id + "/.window-state.json");
  EXPECT_EQ(config->data_dir, "/d/" + id);
  EXPECT_EQ(config->cache_dir, "/k/" + id);
}

}  // namespace
}  // namespace corvane::app
