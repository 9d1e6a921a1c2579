// The version documents (minimum.json, latest.json) and the release archives and signatures,
// served as they lie in --release-dir.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "routes.h"

namespace devservice {
namespace {

namespace fs = std::filesystem;

// The list holds no slash or backslash and a leading dot is refused, so "..", hidden files and
// paths into other directories fail, while "app-1.2+3.tar.gz" passes.
bool safe_file_name(const std::string& name) {
  return !name.empty() && name.front() != '.' && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '+';
  });
}

// Only the last suffix counts: "app.tar.gz.sig" is served as text, "app.tar.gz" as gzip.
const char* content_type(const std::string& name) {
  if (name.ends_with(".json")) return "application/json";
  if (name.ends_with(".sig") || name.ends_with(".minisig")) return "text/plain; charset=utf-8";
  if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) return "application/gzip";
  return "application/octet-stream";
}

void serve_release_file(const httplib::Request& req, httplib::Response& res, Service& service) {
  const std::string name = req.matches[1].str();
  // An unset release directory answers like a missing file. The name must be checked before it is
  // joined to the directory.
  if (service.options.release_dir.empty() || !safe_file_name(name)) throw HttpError(404, "not found");
  fs::path path = fs::path(service.options.release_dir) / name;
  std::error_code ec;
  // With the error_code overload a missing or unreadable path yields false instead of throwing, so
  // it becomes a 404; directories do too.
  if (!fs::is_regular_file(path, ec)) throw HttpError(404, "not found");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw HttpError(500, "could not read release file");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(bytes.str(), content_type(name));
}

}  // namespace

void register_release_routes(Router& router) {
  router.raw(Method::Get, R"(/desktop/([^/]+))", serve_release_file);
}

}  // namespace devservice
