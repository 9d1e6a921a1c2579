/*
 * Follows a browser sign-in from building the address to reading the answer. A loopback redirect
 * with its state is percent-encoded into the service's sign-in URL next to the code challenge, and
 * check_sign_in_url decides whether that URL may be opened for the parsed origin. query_param then
 * takes single values out of the callback's target. The functions are called directly with text,
 * so no browser or server is involved.
 */
#include "session/sign_in_url.h"

#include <gtest/gtest.h>

namespace corvane::session {
namespace {

TEST(PercentEncode, KeepsUnreservedAndEscapesEveryOtherByte) {
  // The redirect travels as one value inside another URL's query, so its own ":", "/", "?" and "="
  // must be escaped.
  EXPECT_EQ(percent_encode("http://127.0.0.1:49152/cb?state=0a1b"),
            "http%3A%2F%2F127.0.0.1%3A49152%2Fcb%3Fstate%3D0a1b");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  // A space becomes %20 and a real "+" becomes %2B. The difference matters because query_param
  // turns a bare "+" into a space.
  EXPECT_EQ(percent_encode("a b+&=%/"), "a%20b%2B%26%3D%25%2F");
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");  // é, byte by byte, upper-case digits
}

TEST(QueryParam, DecodesTheFirstMatch) {
  struct Case {
    const char* target;
    const char* key;
    // nullopt means the parameter was not found; "" means it was present with an empty value.
    std::optional<std::string> want;
  };
  // UTF-8 is judged after unescaping: %E2%82%AC joins into one valid character, while a lone %FF
  // is replaced by EF BF BD, the replacement character.
  const Case cases[] = {
      {"/cb?state=abc&code=1", "state", "abc"},
      {"/cb?code=first&code=second", "code", "first"},
      {"/cb", "state", std::nullopt},
      {"/cb?state", "state", std::nullopt},                 // piece without "=" is skipped
      {"/cb?state&state=x", "state", "x"},
      {"/cb?code=", "code", ""},
      {"/cb?a=b=c", "a", "b=c"},                            // split at the first "=" only
      {"/cb?other=1", "state", std::nullopt},
      {"/cb?STATE=1", "state", std::nullopt},               // names compared exactly
      {"/cb?st%61te=1", "state", std::nullopt},             // names are not decoded
      {"/cb?code=a+b%2Fc", "code", "a b/c"},
      {"/cb?code=%4a%4A", "code", "JJ"},                    // either case of hex digits
      {"/cb?code=100%", "code", "100%"},                    // lone "%" kept
      {"/cb?code=%zz%4", "code", "%zz%4"},
      {"/cb?code=%FF", "code", "\xEF\xBF\xBD"},             // invalid UTF-8 replaced
      {"/cb?code=%E2%82%AC", "code", "\xE2\x82\xAC"},       // a whole sequence stays
      {"/cb?x=1?state=y", "state", std::nullopt},           // only the first "?" starts the query
      {"/cb?state=%33%66%61", "state", "3fa"},              // escaped hex state decodes to the same text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query_param(c.target, c.key), c.want) << c.target << " " << c.key;
  }
}

TEST(CodeChallenge, IsBase64UrlOfSha256) {
  // The S256 example verifier and challenge of RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::string challenge = code_challenge(std::string(64, 'a'));
  // SHA-256 gives 32 bytes. Ten groups of three make 40 characters and the last two bytes make 3
  // more, so 43 without "=" padding.
  EXPECT_EQ(challenge.size(), 43u);
  // Finding no character outside this alphabet rules out "+", "/" and "=", so the challenge can
  // stand in a query unescaped.
  EXPECT_EQ(challenge.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST(SignInUrl, CarriesTheEncodedRedirectAndChallenge) {
  auto origin = parse_service_origin("https://vault.example.com/");
  ASSERT_TRUE(origin);
  // The trailing slash is dropped, so the path can be appended without doubling it.
  EXPECT_EQ(origin->origin, "https://vault.example.com");
  EXPECT_EQ(sign_in_url(*origin, redirect_url(5000, "ab12"), "CH"),
            "https://vault.example.com/account/ext-auth?redirect=http%3A%2F%2F127.0.0.1%3A5000%2Fcb%3Fstate%3Dab12"
            "&code_challenge=CH");
}

TEST(CheckSignInUrl, LetsOnlyTheServiceSchemeAndHostThrough) {
  struct Case {
    const char* origin;
    const char* url;
    const char* error;  // nullptr: accepted
  };
  // Text that is not an absolute URL gives "bad auth url", while a readable URL with the wrong
  // scheme or host gives the refusal. The vault.example.com.evil.net row fails if hosts are
  // compared by prefix. In the last row scheme and host both match, yet plain http is refused
  // because the host is not loopback.
  const Case cases[] = {
      {"https://vault.example.com", "https://vault.example.com/account/ext-auth?x=1", nullptr},
      {"https://vault.example.com", "http://vault.example.com/account/ext-auth", "refusing to open a non-Corvane URL"},
      {"https://vault.example.com", "https://evil.example.com/account/ext-auth", "refusing to open a non-Corvane URL"},
      {"https://vault.example.com", "https://vault.example.com.evil.net/", "refusing to open a non-Corvane URL"},
      {"https://vault.example.com", "file:///etc/passwd", "refusing to open a non-Corvane URL"},
      {"https://vault.example.com", "/account/ext-auth", "bad auth url"},
      {"https://vault.example.com", "not a url", "bad auth url"},
      // Plain http only because the build's origin is the local service on loopback.
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787/account/ext-auth", nullptr},
      {"http://localhost:8787", "http://localhost:8787/account/ext-auth", nullptr},
      {"http://127.0.0.1:8787", "http://localhost:8787/account/ext-auth", "refusing to open a non-Corvane URL"},
      {"http://vault.example.com", "http://vault.example.com/account/ext-auth", "refusing to open a non-Corvane URL"},
  };
  for (const auto& c : cases) {
    auto origin = parse_service_origin(c.origin);
    ASSERT_TRUE(origin) << c.origin;
    auto checked = check_sign_in_url(c.url, *origin);
    if (c.error) {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error(), c.error) << c.url;
    } else {
      // The streamed operands are evaluated only when the expectation fails, so error() is not
      // called on a success.
      EXPECT_TRUE(checked) << c.url << ": " << checked.error();
    }
  }
}

}  // namespace
}  // namespace corvane::session
