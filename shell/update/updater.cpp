/*
 * Carries an update from the feed to a checked archive, leaving installation to the caller. The
 * settings and parsed key are fixed in make and the other methods are const, so they pass results
 * only through the caller. download does not check the signature itself; its archive has to go
 * through verify with the same Release before use.
 */
#include "update/updater.h"

namespace corvane::update {

std::expected<Updater, std::string> Updater::make(const UpdaterSettings& settings, HttpGet get) {
  if (settings.public_key.empty()) {
    return std::unexpected(std::string("This build has no update signing key, so it cannot check for or install updates."));
  }
  // Parsing the key here reports a bad one before any request is made.
  auto key = parse_public_key_base64(settings.public_key);
  if (!key) return std::unexpected("the update signing key of this build is unusable: " + key.error());
  return Updater(settings, *key, std::move(get));
}

std::expected<std::optional<Release>, std::string> Updater::check(const Version& current) const {
  HttpRequest request;
  request.url = settings_.endpoint;
  request.accept = "application/json";
  request.max_body = 1024 * 1024;
  auto reply = get_(request);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected("Update feed request failed with status: " + std::to_string(reply->status));
  }
  auto release = read_feed(reply->body, settings_.target, settings_.bundle_type);
  if (!release) return std::unexpected(release.error());
  auto offered = parse_version(release->version);
  // An equal version counts as no update. A version that does not parse skips this test and is
  // returned, and TreeInstaller::install refuses such text.
  if (offered && !newer_than(*offered, current)) return std::nullopt;
  return std::optional<Release>(std::move(*release));
}

std::expected<std::string, std::string> Updater::download(const Release& release) const {
  HttpRequest request;
  request.url = release.url;
  request.accept = "application/octet-stream";
  request.max_body = max_archive_bytes;
  auto reply = get_(request);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected("Download request failed with status: " + std::to_string(reply->status));
  }
  return std::move(reply->body);
}

std::expected<void, std::string> Updater::verify(const Release& release, const std::string& archive) const {
  auto signature = parse_signature_base64(release.signature);
  if (!signature) return std::unexpected(signature.error());
  // The namespace is spelled out because the member verify hides the free function of that name.
  return update::verify(key_, *signature, archive);
}

}  // namespace corvane::update
