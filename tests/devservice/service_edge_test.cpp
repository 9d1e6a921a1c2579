// What surrounds the API: CORS for the program's origin, release documents, the command line.
#include <unistd.h>

#include <fstream>

#include "service_fixture.h"

namespace devservice_test {
namespace {

class CorsTest : public ServiceTest {
 protected:
  std::vector<std::string> service_args() const override {
    return {"--allow-origin", "http://corvane.localhost"};
  }
  // Asks as a browser would before a cross-origin POST: no token, and the wanted header names in
  // lower case. It goes through request and not api, because api would add X-Vault-Request itself,
  // which a real preflight only announces.
  Reply preflight(const std::string& origin) {
    return request("OPTIONS", "/api/vault/unlock", nullptr, "",
                   {{"Origin", origin},
                    {"Access-Control-Request-Method", "POST"},
                    {"Access-Control-Request-Headers", "authorization,content-type,x-vault-request,x-corvane-device"}});
  }
};

using PageTest = ServiceTest;

TEST_F(PageTest, NoHtmlPageCanBeFramed) {
  // The redirect has a query of its own, so it is percent-encoded to stay a single parameter. No
  // email is given, and the reply is then an HTML page instead of the 302 that sign_in_code relies
  // on.
  const std::string signin = "/account/ext-auth?redirect=" + percent_encode("http://127.0.0.1:5000/cb?state=s") +
                             "&code_challenge=" + challenge_of(random_verifier());
  // The last path has a redirect to a foreign host and no code challenge. Whatever page answers it
  // needs the same protection as the others.
  for (const std::string& path : {std::string("/mission"), std::string("/mission/"), std::string("/mission/mission.html"),
                                  signin, std::string("/account/ext-auth?redirect=http://evil.example/")}) {
    Reply r = request("GET", path);
    ASSERT_TRUE(r.header("Content-Type").starts_with("text/html")) << path;
    EXPECT_NE(r.header("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos) << path;
    // Headers are a multimap and Reply::header returns a single match, so a header sent twice
    // would go unnoticed without this count.
    EXPECT_EQ(r.headers.count("Content-Security-Policy"), 1u) << path;
    EXPECT_EQ(r.headers.count("X-Frame-Options"), 1u) << path;
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY") << path;
  }
}

TEST_F(CorsTest, PreflightOnlyForAllowedOrigins) {
  for (const char* origin : {"corvane://localhost", "http://corvane.localhost"}) {
    Reply r = preflight(origin);
    EXPECT_EQ(r.status, 204) << origin;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), origin);
    EXPECT_NE(r.header("Access-Control-Allow-Methods").find("DELETE"), std::string::npos);
    std::string allowed = r.header("Access-Control-Allow-Headers");
    for (const char* h : {"Authorization", "Content-Type", "X-Vault-Request", "X-Corvane-Device", "X-Corvane-App"})
      EXPECT_NE(allowed.find(h), std::string::npos) << h;
    // Reply::header gives an empty string for an absent header, which is what is expected here.
    EXPECT_EQ(r.header("Access-Control-Allow-Credentials"), "") << "credentials are never needed";
  }
  // The second origin begins with an allowed one, which catches a check that compares prefixes.
  // Browsers send "null" for opaque origins such as sandboxed frames.
  for (const char* origin : {"http://evil.example", "corvane://localhost.evil", "null"}) {
    Reply r = preflight(origin);
    // Integer division leaves the first digit, so 403 becomes 4. Any status outside 2xx makes the
    // browser give up, and the exact code is left open.
    EXPECT_NE(r.status / 100, 2) << origin;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "") << origin;
  }
}

TEST_F(CorsTest, RepliesToTheAllowedOriginExposeNoticeHeaders) {
  // No token is sent, so this also shows that replies to callers who are not signed in carry the
  // CORS headers. Without them the page could not read the error.
  Reply allowed = request("GET", "/api/account/me", nullptr, "", {{"Origin", "corvane://localhost"}});
  EXPECT_EQ(allowed.header("Access-Control-Allow-Origin"), "corvane://localhost");
  std::string exposed = allowed.header("Access-Control-Expose-Headers");
  // A browser hides custom headers from cross-origin scripts unless they are listed as exposed.
  for (const char* h : {"X-Corvane-Notice", "X-Corvane-Feature", "X-Corvane-Message"})
    EXPECT_NE(exposed.find(h), std::string::npos) << h;
  Reply other = request("GET", "/api/account/me", nullptr, "", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(other.header("Access-Control-Allow-Origin"), "");
}

class ReleaseDocsTest : public ServiceTest {
 protected:
  // The files are written before the base set-up runs. Each stream is a temporary that closes at
  // the end of its statement, so the contents are on disk by then.
  void SetUp() override {
    std::filesystem::create_directories(release_dir());
    std::ofstream(release_dir() / "minimum.json") << R"({"minimum":"1.0.0","reason":"old"})";
    std::ofstream(release_dir() / "latest.json") << R"({"version":"9.9.9"})";
    std::ofstream(release_dir() / "corvane-vault-9.9.9.tar.gz") << "archive bytes";
    std::ofstream(release_dir() / "corvane-vault-9.9.9.tar.gz.sig") << "signature";
    // Lies one level above the release directory, where the traversal paths below point. Because
    // it exists, their 404 cannot be explained by a missing file.
    std::ofstream(service.dir() / "secret.txt") << "outside";
    ServiceTest::SetUp();
  }
  std::filesystem::path release_dir() const { return service.dir() / "release"; }
  std::vector<std::string> service_args() const override { return {"--release-dir", release_dir().string()}; }
};

TEST_F(ReleaseDocsTest, ServesTheFilesOfTheReleaseDirOnly) {
  Reply minimum = request("GET", "/desktop/minimum.json");
  EXPECT_EQ(minimum.status, 200);
  EXPECT_EQ(minimum.body["minimum"], "1.0.0");
  EXPECT_EQ(minimum.header("Content-Type"), "application/json");
  EXPECT_EQ(request("GET", "/desktop/latest.json").body["version"], "9.9.9");
  // The archive is not JSON, so its bytes are compared through raw.
  EXPECT_EQ(request("GET", "/desktop/corvane-vault-9.9.9.tar.gz").raw, "archive bytes");
  EXPECT_EQ(request("GET", "/desktop/corvane-vault-9.9.9.tar.gz.sig").raw, "signature");
  // %2F is a slash and %2E a dot, so the second and third paths both decode to ../secret.txt. The
  // last one names no file at all.
  for (const char* path : {"/desktop/missing.json", "/desktop/..%2Fsecret.txt", "/desktop/%2E%2E%2Fsecret.txt",
                           "/desktop/../secret.txt", "/desktop/"})
    EXPECT_EQ(request("GET", path).status, 404) << path;
}

TEST_F(ServiceTest, NoReleaseDirMeansNoVersionDocuments) {
  Reply r = request("GET", "/desktop/minimum.json");
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.body["error"].is_string());
}

// Needs no running service: each argument list starts a process that must exit by itself. One that
// wrongly accepted its arguments would keep running, and the test would wait on it.
TEST(CommandLineTest, RefusesNonLoopbackAndBadArguments) {
  auto db = (std::filesystem::temp_directory_path() / ("devservice-cli-" + std::to_string(getpid()) + ".db")).string();
  // Besides addresses outside loopback, the list has a missing port, a port above 65535, either
  // required option left out and an unknown option. The alias domains fail on a capital letter, a
  // single label, an empty label and an @.
  const std::vector<std::string> refused[] = {
      {"--listen", "0.0.0.0:0", "--db", db},
      {"--listen", "192.168.1.10:0", "--db", db},
      {"--listen", "127.0.0.1", "--db", db},
      {"--listen", "127.0.0.1:70000", "--db", db},
      {"--listen", "127.0.0.1:0"},
      {"--db", db},
      {"--listen", "127.0.0.1:0", "--db", db, "--bogus"},
      {"--listen", "127.0.0.1:0", "--db", db, "--alias-domain", "Mask.example"},
      {"--listen", "127.0.0.1:0", "--db", db, "--alias-domain", "localhost"},
      {"--listen", "127.0.0.1:0", "--db", db, "--alias-domain", "a..example"},
      {"--listen", "127.0.0.1:0", "--db", db, "--alias-domain", "x@y.example"},
      {"--listen", "127.0.0.1:0", "--db", db, "--session-idle-days", "0"},
      {"--listen", "127.0.0.1:0", "--db", db, "--session-lifetime-days", "ninety"},
  };
  // Status 2 stands for refused arguments, as distinct from the 1 that a taken port gives.
  for (const auto& args : refused) EXPECT_EQ(ServiceProcess::run_to_exit(args), 2) << args[1];
  // The arguments must be checked before the database is opened, or a refused start would leave a
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(db));
}

TEST_F(ServiceTest, RepliesAreSentAsTheyAreWhateverTheClientAccepts) {
  // Compressing large vault replies at the library's top Brotli quality took seconds.
  for (const char* accepted : {"br", "gzip", "gzip, deflate, br"}) {
    // request does not add X-Vault-Request, so it is passed here along with the encoding.
    Reply r = request("GET", "/api/account/me", nullptr, "", {{"X-Vault-Request", "1"}, {"Accept-Encoding", accepted}});
    EXPECT_EQ(r.status, 401) << accepted;
    EXPECT_EQ(r.header("Content-Encoding"), "") << accepted;
    EXPECT_EQ(r.body["error"], "not signed in") << accepted;
  }
}

// On Linux, two sockets that both set SO_REUSEPORT can bind the same port, and connections are
// then spread between them. The second process must fail instead.
TEST_F(ServiceTest, ASecondServiceCannotShareItsPort) {
  auto db = (std::filesystem::temp_directory_path() / ("devservice-twin-" + std::to_string(getpid()) + ".db")).string();
  const std::vector<std::string> twin = {"--listen", "127.0.0.1:" + std::to_string(service.port()), "--db", db};
  EXPECT_EQ(ServiceProcess::run_to_exit(twin), 1);
  // The arguments were valid, so the database may have been created before the port failed.
  // Removing a file that does not exist is no error.
  std::filesystem::remove(db);
}

}  // namespace
}  // namespace devservice_test
