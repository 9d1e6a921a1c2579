/*
 * Checks three conversions behind the desktop look and session watch: the colour scheme from the
 * portal's and GTK's answers, dark or light from a page colour, and a login session's object path
 * from its id. Each test feeds plain values from a table.
 */
#include <gtest/gtest.h>

#include "platform/gtk/colour_scheme.h"
#include "platform/gtk/dbus_session_watch.h"

namespace corvane::platform {
namespace {

// A portal value of 1 or 2 decides alone, so 2 gives light even when GTK says dark. With 0 or no
// value, GTK's flag picks between dark and none.
TEST(DesktopScheme, PortalFirstThenGtkWhichHasNoLight) {
  struct Case {
    std::optional<std::uint32_t> portal;
    bool gtk_dark;
    ColourScheme scheme;
  };
  const Case cases[] = {
      {1u, false, ColourScheme::dark},          {2u, true, ColourScheme::light},
      {0u, false, ColourScheme::none},          {0u, true, ColourScheme::dark},
      {std::nullopt, true, ColourScheme::dark}, {std::nullopt, false, ColourScheme::none},
      {7u, false, ColourScheme::none},
  };
  for (const auto& c : cases) {
    // The 99 only marks an absent portal value in the failure message.
    EXPECT_EQ(desktop_scheme(c.portal, c.gtk_dark), c.scheme) << c.portal.value_or(99) << " " << c.gtk_dark;
  }
}

TEST(DesktopScheme, PageColoursAreDarkOrLight) {
  struct Case {
    int r, g, b;
    bool dark;
  };
  const Case cases[] = {
      {0x0f, 0x13, 0x20, true},  // the vault's dark theme
      {0xf4, 0xf6, 0xfb, false},  // its light theme
      {0x00, 0x00, 0x00, true},  {0xff, 0xff, 0xff, false},
      {0x80, 0x80, 0x80, false},  // mid grey reads as light
      {0x60, 0x60, 0x60, true},  {0x00, 0x00, 0xff, true},  // saturated blue is dark
      {0xff, 0xff, 0x00, false},
  };
  for (const auto& c : cases) {
    // Channels are scaled from 0-255 to 0-1. For greys the border lies between 0x60 (about 0.38)
    // and 0x80 (about 0.50).
    EXPECT_EQ(is_dark_colour(c.r / 255.0, c.g / 255.0, c.b / 255.0), c.dark) << c.r << "," << c.g << "," << c.b;
  }
}

// A digit is escaped only in first place: "12" becomes "_31" followed by a plain "2". Other
// characters outside letters and digits become an underscore and their hex code, and an empty id
// becomes a lone underscore.
TEST(SessionWatch, LoginSessionPathsAreEscapedAsLogindEscapesThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"2", "/org/freedesktop/login1/session/_32"},   {"c1", "/org/freedesktop/login1/session/c1"},
      {"12", "/org/freedesktop/login1/session/_312"}, {"a-b", "/org/freedesktop/login1/session/a_2db"},
      {"", "/org/freedesktop/login1/session/_"},      {"x/../y", "/org/freedesktop/login1/session/x_2f_2e_2e_2fy"},
  };
  for (const auto& [id, path] : cases) EXPECT_EQ(login_session_path(id), path) << id;
}

}  // namespace
}  // namespace corvane::platform
