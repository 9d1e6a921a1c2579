/*
 * Checks what the GTK window code derives from plain data: the title bar's button layout, the menu
 * model built from a Menu, and the sentence shown when no display can be opened. The tests compare
 * strings and walk the model without opening a window.
 */
#include <gtest/gtest.h>

#include "platform/gtk/desktop_session.h"
#include "platform/gtk/window_frame.h"

namespace corvane::platform {
namespace {

// The button is removed on either side of the colon, and the others keep their order. The colon
// stays even when its side becomes empty, so "minimize:close" becomes ":close".
TEST(DecorationLayout, DropsMinimizeOnlyWhereTheWindowOffersNone) {
  struct Case {
    const char* desktop;
    bool minimizable;
    const char* shown;
  };
  const Case cases[] = {
      {"menu:minimize,maximize,close", true, "menu:minimize,maximize,close"},
      {"menu:minimize,maximize,close", false, "menu:maximize,close"},
      {"close,minimize,maximize:", false, "close,maximize:"},
      {"minimize:close", false, ":close"},
      {":minimize,close", false, ":close"},
      {"icon:close", false, "icon:close"},
      {"", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decoration_layout(c.desktop, c.minimizable), c.shown) << c.desktop;
}

TEST(MenuModel, VisibleEntriesInSectionsWithTheirIds) {
  // Each inner list is one section. The last entry has a shortcut but no label, so it must not
  // appear in the model.
  Menu menu = {{{"about", "About", ""}, {"check", "Check", ""}}, {{"quit", "Quit", "<Primary>q"}},
               {{"close_window", "", "<Primary>w"}}};
  GMenuModel* model = build_menu_model(menu);
  // ASSERT stops the test here, because the loop below asks for exactly two sections.
  ASSERT_EQ(g_menu_model_get_n_items(model), 2);  // the shortcut-only section shows nothing
  std::vector<std::string> seen;
  for (int s = 0; s < 2; ++s) {
    // The link comes with its own reference, which is released at the end of each round.
    GMenuModel* section = g_menu_model_get_item_link(model, s, G_MENU_LINK_SECTION);
    for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
      gchar* label = nullptr;
      gchar* action = nullptr;
      // The "s" format hands over copies of the strings, so both are freed below.
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
      GVariant* target = g_menu_model_get_item_attribute_value(section, i, G_MENU_ATTRIBUTE_TARGET, nullptr);
      // The target's text belongs to the variant, so it is copied into the result before the
      // variant is released.
      seen.push_back(std::string(label) + " " + action + " " + g_variant_get_string(target, nullptr));
      g_variant_unref(target);
      g_free(label);
      g_free(action);
    }
    g_object_unref(section);
  }
  g_object_unref(model);
  // All entries share the one action win.menu and differ in the target, which carries the entry's
  // id.
  EXPECT_EQ(seen, (std::vector<std::string>{"About win.menu about", "Check win.menu check", "Quit win.menu quit"}));
}

TEST(NoDisplay, SaysWhichDisplayFailed) {
  const std::string none =
      "there is no graphical display to show its windows on (neither DISPLAY nor WAYLAND_DISPLAY is set). "
      "Start it from a desktop session.";
  // An empty variable counts as unset. When both are set, the message names Wayland first.
  EXPECT_EQ(no_display_reason(nullptr, nullptr), none);
  EXPECT_EQ(no_display_reason("", ""), none);
  EXPECT_EQ(no_display_reason(":99", nullptr), "could not connect to the X display \":99\".");
  EXPECT_EQ(no_display_reason(nullptr, "wayland-0"), "could not connect to the Wayland display \"wayland-0\".");
  EXPECT_EQ(no_display_reason(":1", "wayland-1"),
            "could not connect to the Wayland display \"wayland-1\" or the X display \":1\".");
}

}  // namespace
}  // namespace corvane::platform
