// Every area of the service registers its endpoints here. To add an area: write
// routes_<area>.cpp with a `register_<area>_routes(Router&)`, declare it below and list it
// in routes.cpp.
#pragma once

#include "http_api.h"

namespace devservice {

void register_signin_routes(Router& router);
void register_account_routes(Router& router);
void register_vault_routes(Router& router);
void register_manifest_routes(Router& router);
void register_recovery_routes(Router& router);
void register_release_routes(Router& router);
void register_attachment_routes(Router& router);
void register_breach_routes(Router& router);
void register_key_routes(Router& router);
void register_keypair_routes(Router& router);  // its test control exists only in test mode
void register_emergency_routes(Router& router);
void register_support_routes(Router& router);  // its test controls exist only in test mode
void register_alias_routes(Router& router);    // likewise
void register_mission_routes(Router& router);  // likewise
void register_mission_open_routes(Router& router);
void register_family_routes(Router& router);
void register_family_manifest_routes(Router& router);
void register_family_member_routes(Router& router);  // test controls only
void register_test_routes(Router& router);  // registers nothing outside test mode

void register_all_routes(Router& router);

}  // namespace devservice
