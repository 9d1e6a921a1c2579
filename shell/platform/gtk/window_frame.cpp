#include "platform/gtk/menu_model.h"

namespace corvane::platform {

namespace {

constexpr StandardMenuAction standard_actions[] = {
    {StandardAction::hide, "hide", "<Primary>h"},       {StandardAction::hide_others, "hide-others", nullptr},
    {StandardAction::quit, "quit", "<Primary>q"},       {StandardAction::undo, "undo", nullptr},
    {StandardAction::redo, "redo", nullptr},            {StandardAction::cut, "cut", nullptr},
    {StandardAction::copy, "copy", nullptr},            {StandardAction::paste, "paste", nullptr},
    {StandardAction::select_all, "select-all", nullptr},
};

std::string standard_title(StandardAction action, const std::string& product) {
  switch (action) {
    case StandardAction::hide: return "Hide " + product;
    case StandardAction::hide_others: return "Hide Others";
    case StandardAction::quit: return "Quit " + product;
    case StandardAction::undo: return "Undo";
    case StandardAction::redo: return "Redo";
    case StandardAction::cut: return "Cut";
    case StandardAction::copy: return "Copy";
    case StandardAction::paste: return "Paste";
    case StandardAction::select_all: return "Select All";
  }
  return {};
}

}  // namespace

std::span<const StandardMenuAction> standard_menu_actions() { return standard_actions; }

GMenuModel* build_menu_model(const Menu& menu, const std::string& product_name) {
  GMenu* bar = g_menu_new();
  for (const Submenu& submenu : menu) {
    GMenu* sub = g_menu_new();
    GMenu* section = g_menu_new();
    auto flush = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(sub, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
    };
    for (const MenuItem& item : submenu.items) {
      switch (item.kind) {
        case MenuItem::Kind::separator:
          flush();
          break;
        case MenuItem::Kind::custom: {
          GMenuItem* entry = g_menu_item_new(item.text.c_str(), nullptr);
          g_menu_item_set_action_and_target_value(entry, "app.menu-item", g_variant_new_string(item.id.c_str()));
          g_menu_append_item(section, entry);
          g_object_unref(entry);
          break;
        }
        case MenuItem::Kind::standard:
          for (const auto& standard : standard_actions) {
            if (standard.action != item.action) continue;
            std::string detailed = std::string("app.") + standard.name;
            g_menu_append(section, standard_title(item.action, product_name).c_str(), detailed.c_str());
          }
          break;
      }
    }
    flush();
    g_object_unref(section);
    g_menu_append_submenu(bar, submenu.title.c_str(), G_MENU_MODEL(sub));
    g_object_unref(sub);
  }
  return G_MENU_MODEL(bar);
}

}  // namespace corvane::platform
