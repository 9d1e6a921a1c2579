// Attachment records of the vault: small files that belong to one entry. Names and bytes are
// Envelopes the service cannot read; each carries the key generation that sealed it, so a key
// rotation can re-encrypt them one by one afterwards.
#include "attachments.h"

#include <limits>

#include "body_fields.h"
#include "codec.h"
#include "routes.h"
#include "vault_access.h"

namespace devservice {
namespace {

constexpr std::size_t kMaxFileBytes = 512 * 1024;
// A name record holds a JSON object of a 200-character name and a media type.
constexpr std::size_t kMaxNameCiphertextBytes = 16 * 1024;
// Error texts reach the user as they are.
constexpr const char* kNoSuchAttachment = "This attachment no longer exists.";
constexpr const char* kNoSuchItem = "This entry no longer exists.";
constexpr const char* kTooLarge = "Files must be 512 KB or smaller.";

struct Sealed {
  Envelope name;
  Envelope data;
};

// The name and data Envelopes of an upload or a re-encryption. The data is the file under
// AES-GCM, so its ciphertext is exactly the file size plus the tag.
Sealed require_sealed(const json& body, std::int64_t bytes) {
  Sealed sealed{
      Envelope{require_base64(body, "nameIv", kIvBytes, kIvBytes),
               require_base64(body, "nameCt", kGcmTagBytes, kMaxNameCiphertextBytes)},
      Envelope{require_base64(body, "dataIv", kIvBytes, kIvBytes),
               require_base64(body, "dataCt", kGcmTagBytes, kMaxFileBytes + kGcmTagBytes)},
  };
  if (base64_decode(sealed.data.ct)->size() != std::size_t(bytes) + kGcmTagBytes)
    throw HttpError(400, "dataCt does not hold a file of " + std::to_string(bytes) + " bytes");
  return sealed;
}

// Files per entry and bytes per account are capped (settings), so a session cannot fill the disk.
void require_room(ApiRequest& call, const std::string& item_id, std::int64_t bytes) {
  const Options& limits = call.service.options;
  auto usage = call.db.prepare(
      "SELECT COALESCE(SUM(item_id = ?2), 0), COALESCE(SUM(bytes), 0) FROM attachments WHERE account_id = ?1");
  usage.bind(1, call.caller.account_id).bind(2, item_id);
  usage.step();
  if (usage.integer(0) >= limits.attachments_per_entry)
    throw HttpError(413, "This entry already has " + std::to_string(limits.attachments_per_entry) +
                             " attachments, the most it can hold. Delete one to add another.");
  if (usage.integer(1) + bytes > limits.attachment_bytes_per_account)
    throw HttpError(413, "Your attachments would pass " +
                             std::to_string(limits.attachment_bytes_per_account / (1024 * 1024)) +
                             " MB, the most an account can store. Delete some to add more.");
}

json list(ApiRequest& call) {
  require_master_auth(call);
  json out = json::array();
  auto st = call.db.prepare(
      "SELECT id, item_id, name_iv, name_ct, key_gen, bytes, created_at FROM attachments "
      "WHERE account_id = ?1 ORDER BY created_at DESC, rowid DESC");
  st.bind(1, call.caller.account_id);
  while (st.step()) {
    out.push_back(json{{"id", st.text(0)}, {"itemId", st.text(1)}, {"nameIv", st.text(2)}, {"nameCt", st.text(3)},
                       {"keyGen", st.integer(4)}, {"bytes", st.integer(5)}, {"createdAt", st.integer(6)}});
  }
  return json{{"attachments", std::move(out)}};
}

json upload(ApiRequest& call) {
  std::string item_id = call.path_param(1);
  std::int64_t bytes = require_integer(call.body, "bytes", 0, std::numeric_limits<std::int64_t>::max());
  if (bytes > std::int64_t(kMaxFileBytes)) throw HttpError(413, kTooLarge);
  Sealed sealed = require_sealed(call.body, bytes);
  std::int64_t account = call.caller.account_id;
  std::string id = random_id();
  std::int64_t now = call.now();

  // The entry must still exist when the attachment is stored, and the generation must be the
  // one current at that moment.
  VaultRequest request(call, {.sealed = true});
  const Vault& vault = request.vault();
  auto owner = call.db.prepare("SELECT 1 FROM items WHERE id = ?1 AND account_id = ?2");
  owner.bind(1, item_id).bind(2, account);
  if (!owner.step()) throw HttpError(404, kNoSuchItem);
  require_room(call, item_id, bytes);
  auto st = call.db.prepare(
      "INSERT INTO attachments (id, account_id, item_id, name_iv, name_ct, data_iv, data_ct, bytes, key_gen, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  st.bind(1, id).bind(2, account).bind(3, item_id).bind(4, sealed.name.iv).bind(5, sealed.name.ct);
  st.bind(6, sealed.data.iv).bind(7, sealed.data.ct).bind(8, bytes).bind(9, vault.key_gen).bind(10, now);
  st.run();
  request.commit();
  return json{{"id", id}, {"createdAt", now}, {"keyGen", vault.key_gen}};
}

json get(ApiRequest& call) {
  std::string id = call.path_id(kNoSuchAttachment);
  require_master_auth(call);
  auto st = call.db.prepare(
      "SELECT item_id, name_iv, name_ct, data_iv, data_ct, key_gen, bytes, created_at FROM attachments "
      "WHERE id = ?1 AND account_id = ?2");
  st.bind(1, id).bind(2, call.caller.account_id);
  if (!st.step()) throw HttpError(404, kNoSuchAttachment);
  return json{{"id", id},
              {"itemId", st.text(0)},
              {"nameIv", st.text(1)},
              {"nameCt", st.text(2)},
              {"dataIv", st.text(3)},
              {"dataCt", st.text(4)},
              {"keyGen", st.integer(5)},
              {"bytes", st.integer(6)},
              {"createdAt", st.integer(7)}};
}

json remove(ApiRequest& call) {
  std::string id = call.path_id(kNoSuchAttachment);
  require_master_auth(call);
  auto st = call.db.prepare("DELETE FROM attachments WHERE id = ?1 AND account_id = ?2");
  st.bind(1, id).bind(2, call.caller.account_id);
  st.run();
  if (call.db.changes() == 0) throw HttpError(404, kNoSuchAttachment);
  return json::object();
}

// Re-encryption under the current vault key after a rotation: the same file, so the same size.
json rekey(ApiRequest& call) {
  std::string id = call.path_id(kNoSuchAttachment);
  std::int64_t account = call.caller.account_id;
  VaultRequest request(call, {.sealed = true});
  const Vault& vault = request.vault();
  auto size = call.db.prepare("SELECT bytes FROM attachments WHERE id = ?1 AND account_id = ?2");
  size.bind(1, id).bind(2, account);
  if (!size.step()) throw HttpError(404, kNoSuchAttachment);
  Sealed sealed = require_sealed(call.body, size.integer(0));
  auto st = call.db.prepare(
      "UPDATE attachments SET name_iv = ?3, name_ct = ?4, data_iv = ?5, data_ct = ?6, key_gen = ?7 "
      "WHERE id = ?1 AND account_id = ?2");
  st.bind(1, id).bind(2, account).bind(3, sealed.name.iv).bind(4, sealed.name.ct);
  st.bind(5, sealed.data.iv).bind(6, sealed.data.ct).bind(7, vault.key_gen);
  st.run();
  request.commit();
  return json::object();
}

}  // namespace

void delete_item_attachments(Connection& db, std::int64_t account_id, const std::string& item_id) {
  auto st = db.prepare("DELETE FROM attachments WHERE account_id = ?1 AND item_id = ?2");
  st.bind(1, account_id).bind(2, item_id);
  st.run();
}

std::int64_t attachments_behind(Connection& db, std::int64_t account_id, std::int64_t key_gen) {
  auto st = db.prepare("SELECT COUNT(*) FROM attachments WHERE account_id = ?1 AND key_gen != ?2");
  st.bind(1, account_id).bind(2, key_gen);
  st.step();
  return st.integer(0);
}

void register_attachment_routes(Router& router) {
  router.api(Method::Post, "/api/vault/attachments", list);
  router.api(Method::Post, R"(/api/vault/items/([^/]+)/attachments)", upload);
  router.api(Method::Post, R"(/api/vault/attachments/([^/]+))", get);
  router.api(Method::Delete, R"(/api/vault/attachments/([^/]+))", remove);
  router.api(Method::Put, R"(/api/vault/attachments/([^/]+)/rekey)", rekey);
}

}  // namespace devservice
