#include <gtest/gtest.h>

#include "app/navigation.h"

namespace corvane::app {

// Readable failures for outcome comparisons.
void PrintTo(const NavigationOutcome& o, std::ostream* os) {
  const char* names[] = {"allow", "cancel", "download"};
  *os << names[static_cast<int>(o.decision)] << " effect=" << static_cast<int>(o.effect)
      << " " << o.external_url;
}

namespace {

using Effect = NavigationOutcome::Effect;
using platform::NavigationDecision;

const NavigationOutcome allowed{NavigationDecision::allow, Effect::none, {}};
const NavigationOutcome ignored{NavigationDecision::cancel, Effect::none, {}};
const NavigationOutcome signs_out{NavigationDecision::cancel, Effect::sign_out, {}};
const NavigationOutcome downloads{NavigationDecision::download, Effect::none, {}};
NavigationOutcome opens(std::string url) { return {NavigationDecision::cancel, Effect::open_externally, std::move(url)}; }

struct Case {
  const char* url;
  NavigationOutcome expected;
};

TEST(GeneralNavigation, OwnPagesStayOthersLeave) {
  const Case cases[] = {
      {"corvane://localhost/index.html", allowed},
      {"corvane://localhost/about.html?x=1#y", allowed},
      // Only the exact own origin: look-alikes are other origins (any *.localhost is loopback).
      {"http://corvane.localhost/outdated.html", opens("http://corvane.localhost/outdated.html")},
      {"https://corvane.localhost/index.html", opens("https://corvane.localhost/index.html")},
      {"corvane://evil.localhost/index.html", ignored},
      {"corvane://localhost:8080/index.html", ignored},
      {"corvane://LOCALHOST/index.html", ignored},
      {"corvane:.evil.example/index.html", ignored},
      {"corvane:/index.html", ignored},
      {"https://vault.example.com/help", opens("https://vault.example.com/help")},
      {"http://example.org/", opens("http://example.org/")},
      {"mailto:support@example.com?subject=Hi", opens("mailto:support@example.com?subject=Hi")},
      {"file:///etc/passwd", ignored},
      {"javascript:alert(1)", ignored},
      {"ftp://example.org/x", ignored},
      {"data:text/html,hi", ignored},
      {"not a url", ignored},
  };
  for (const auto& c : cases) EXPECT_EQ(general_navigation(c.url), c.expected) << c.url;
}

TEST(VaultNavigation, Table) {
  const char* service = "https://vault.example.com";
  const Case cases[] = {
      // Only app.html stays in the window.
      {"corvane://localhost/app.html", allowed},
      {"corvane://localhost/app.html?new=1#entry", allowed},
      {"http://corvane.localhost/app.html", opens("http://corvane.localhost/app.html")},
      // Other own paths open the service's page of the same path.
      {"corvane://localhost/app", opens("https://vault.example.com/app")},
      {"corvane://localhost/", opens("https://vault.example.com/")},
      {"corvane://localhost/settings?tab=2#top", opens("https://vault.example.com/settings?tab=2#top")},
      {"corvane://localhost/APP.html", opens("https://vault.example.com/APP.html")},
      {"corvane://localhost/account/loginx", opens("https://vault.example.com/account/loginx")},
      {"corvane://localhost//evil.example/x", opens("https://vault.example.com//evil.example/x")},
      {"corvane://localhost/@evil.example/x", opens("https://vault.example.com/@evil.example/x")},
      // Nothing that only resembles the own origin is combined with the service's host.
      {"corvane:.evil.example/login", ignored},
      {"corvane:@evil.example/x", ignored},
      {"corvane://evil.example/settings", ignored},
      // The sign-out sentinel.
      {"corvane://localhost/__desktop/signout", signs_out},
      {"http://corvane.localhost/__desktop/signout", opens("http://corvane.localhost/__desktop/signout")},
      {"http://localhost:4173/__desktop/signout", signs_out},
      {"https://vault.example.com/__desktop/signout", signs_out},
      {"https://eu.vault.example.com/__desktop/signout?x=1", signs_out},
      {"https://evilvault.example.com/__desktop/signout", opens("https://evilvault.example.com/__desktop/signout")},
      {"https://other.example/__desktop/signout", opens("https://other.example/__desktop/signout")},
      {"http://vault.example.com/__desktop/signout", opens("http://vault.example.com/__desktop/signout")},
      // Reaching the service's sign-in page from the vault ends the session.
      {"corvane://localhost/account/login?next=/app", signs_out},
      {"corvane://localhost/account/login", signs_out},
      {"corvane://localhost/account/login/sso", signs_out},
      {"https://vault.example.com/account/login", opens("https://vault.example.com/account/login")},
      // Foreign URLs follow the general policy.
      {"mailto:help@example.com", opens("mailto:help@example.com")},
      {"tel:+123", ignored},
      {"file:///home/user/.ssh/id_rsa", ignored},
      // The page's own in-memory files are downloaded; nobody else's, and no data: address.
      {"blob:corvane://localhost/0f8e2d1c-4b5a-4c3d-9e8f-7a6b5c4d3e2f", downloads},
      {"BLOB:corvane://localhost/0f8e2d1c", downloads},
      {"blob:http://corvane.localhost/0f8e2d1c", ignored},  // a look-alike of the own origin
      {"blob:https://evil.example/0f8e2d1c", ignored},
      {"blob:", ignored},
      {"blob:null/0f8e2d1c", ignored},
      {"data:application/json;base64,e30=", ignored},
  };
  for (const auto& c : cases) EXPECT_EQ(vault_navigation(service, c.url), c.expected) << c.url;
}

TEST(VaultNavigation, ServiceOnLoopbackOverHttp) {
  // The development service is plain http on 127.0.0.1: its host never signs out over http.
  const char* service = "http://127.0.0.1:8787";
  EXPECT_EQ(vault_navigation(service, "corvane://localhost/app"), opens("http://127.0.0.1:8787/app"));
  EXPECT_EQ(vault_navigation(service, "http://127.0.0.1:8787/__desktop/signout"),
            opens("http://127.0.0.1:8787/__desktop/signout"));
  // An unusable service origin cannot be combined: the own page is then simply allowed.
  EXPECT_EQ(vault_navigation("", "corvane://localhost/app"), allowed);
}

TEST(ServicePageUrl, ReplacesThePathOfTheServiceOrigin) {
  struct UrlCase {
    const char* service;
    const char* own;
    std::optional<std::string> expected;
  };
  const UrlCase cases[] = {
      {"https://vault.example.com", "corvane://localhost/a/b?c=d#e", "https://vault.example.com/a/b?c=d#e"},
      {"http://127.0.0.1:8787", "corvane://localhost/help", "http://127.0.0.1:8787/help"},
      {"https://vault.example.com", "corvane://localhost/.evil.example/x", "https://vault.example.com/.evil.example/x"},
      {"https://vault.example.com", "corvane://localhost/%2F%2Fevil.example", "https://vault.example.com/%2F%2Fevil.example"},
      // No leading "/": nothing to put after the host.
      {"https://vault.example.com", "corvane://localhost", std::nullopt},
      {"https://vault.example.com", "corvane:.evil.example/login", std::nullopt},
      {"https://vault.example.com", "corvane:@evil.example/x", std::nullopt},
      // No usable service origin.
      {"", "corvane://localhost/app", std::nullopt},
      {"not an origin", "corvane://localhost/app", std::nullopt},
  };
  for (const auto& c : cases) {
    auto own = parse_url(c.own);
    ASSERT_TRUE(own) << c.own;
    EXPECT_EQ(service_page_url(c.service, *own), c.expected) << c.service << " + " << c.own;
  }
}

}  // namespace
}  // namespace corvane::app
