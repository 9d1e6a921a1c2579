/*
 * Turns the update feed's JSON into a Release, or an error text naming what was wrong. Version,
 * notes and date are read from the top level; the download address and signature come from the
 * chosen platform entry, or from the top level when there are no platforms. The field helpers keep
 * "not set" and "not text" apart, and the first error ends the reading.
 */
#include "update/feed.h"

#include <nlohmann/json.hpp>

namespace corvane::update {
namespace {

using nlohmann::json;

std::string not_set(const char* field) {
  return std::string("the `") + field + "` field was not set on the updater response";
}

std::string malformed(const char* field) {
  return std::string("the `") + field + "` field of the updater response is not text";
}

// Absent or null: none. Present: must be a string.
std::expected<std::optional<std::string>, std::string> optional_text(const json& object, const char* field) {
  auto it = object.find(field);
  // A null counts as absent, so a feed may write "notes": null.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(malformed(field));
  return it->get<std::string>();
}

std::expected<std::string, std::string> required_text(const json& object, const char* field) {
  auto text = optional_text(object, field);
  if (!text) return std::unexpected(text.error());
  // Only an absent or null field is refused here; an empty string passes as set.
  if (!*text) return std::unexpected(not_set(field));
  return std::move(**text);
}

}  // namespace

std::expected<Release, std::string> read_feed(std::string_view body, std::string_view target,
                                              std::string_view bundle_type) {
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
  // tests for.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(std::string("the updater response is not a JSON object"));
  Release release;
  auto version = required_text(doc, "version");
  if (!version) return std::unexpected(version.error());
  release.version = std::move(*version);
  auto notes = optional_text(doc, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = std::move(*notes);
  auto pub_date = optional_text(doc, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  release.pub_date = std::move(*pub_date);

  // entry points into doc rather than copying, so doc must outlive its use.
  const json* entry = &doc;
  if (auto platforms = doc.find("platforms"); platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return std::unexpected(std::string("the `platforms` field of the updater response is not an object"));
    const std::string with_bundle = std::string(target) + "-" + std::string(bundle_type);
    // For target "linux-x86_64" and bundle type "deb", "linux-x86_64-deb" is tried before
    // "linux-x86_64". The fallback applies only when the first key is absent; one that holds a
    // non-object is an error.
    auto found = platforms->find(with_bundle);
    if (found == platforms->end()) found = platforms->find(std::string(target));
    if (found == platforms->end()) {
      return std::unexpected("the platform `" + std::string(target) + "` was not found on the response `platforms` object");
    }
    if (!found->is_object()) return std::unexpected("the platform `" + found.key() + "` of the updater response is not an object");
    entry = &*found;
  }
  auto url = required_text(*entry, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = required_text(*entry, "signature");
  if (!signature) return std::unexpected(signature.error());
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

}  // namespace corvane::update
