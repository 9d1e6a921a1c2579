/*
 * Fills the given Router by calling the registration function of each area in table order.
 */
#include "routes.h"

namespace devservice {

void register_all_routes(Router& router) {
  // An area declared in the header but left out of this table still compiles; its endpoints just
  // never get registered.
  static constexpr void (*kAreas[])(Router&) = {
      register_signin_routes,   register_account_routes, register_vault_routes,
      register_manifest_routes, register_recovery_routes, register_release_routes, register_attachment_routes,
      register_key_routes,      register_breach_routes,   register_support_routes,  register_alias_routes,
      register_mission_routes,  register_mission_open_routes, register_keypair_routes, register_emergency_routes,
      register_family_routes,   register_family_member_routes, register_family_manifest_routes,
      register_test_routes,
  };
  for (auto area : kAreas) area(router);
}

}  // namespace devservice
