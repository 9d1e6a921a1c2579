// Attachments: upload with its size rule, fetch, delete, re-encryption, and leaving with their entry.
#include "service_fixture.h"

namespace devservice_test {
namespace {

using AttachmentTest = ServiceTest;

// Counted in bytes of the plain file, 524288, not of the longer ciphertext or its base64 text.
// UploadRules tries exactly this size and one byte more.
constexpr std::int64_t kLimit = 512 * 1024;

// An upload body for a file of `bytes` bytes: the data ciphertext is the file plus the GCM tag.
json upload_body(std::int64_t bytes) {
  // For 10 bytes the ciphertext has 26, for an empty file just the 16 of the tag. All values are
  // random, so the tests show that envelopes are stored and measured, not that they decrypt.
  return json{{"nameIv", random_b64(12)}, {"nameCt", random_b64(60)}, {"dataIv", random_b64(12)},
              {"dataCt", random_b64(std::size_t(bytes) + 16)}, {"bytes", bytes}};
}

// Gives each test an account with a vault and one entry, since an upload names its entry in the
// path. `upload` returns the whole reply so that refusals can be checked as well as successes.
class WithEntry : public AttachmentTest {
 protected:
  void SetUp() override {
    AttachmentTest::SetUp();
    s = sign_in_with_vault("files@example.com");
    item = api("POST", "/api/vault/items", s.token, with_key(envelope())).body["id"];
  }
  Reply upload(const std::string& item_id, const json& body) {
    return api("POST", "/api/vault/items/" + item_id + "/attachments", s.token, with_key(body));
  }
  json listed() { return api("POST", "/api/vault/attachments", s.token, with_key({})).body["attachments"]; }

  Session s;
  std::string item;
};

class WithQuota : public WithEntry {
 protected:
  // Caps low enough to reach with a few uploads: three files per entry, and 1048576 bytes per
  // account, which two files of kLimit would fill exactly.
  std::vector<std::string> service_args() const override {
    return {"--test-mode", "--attachments-per-entry", "3", "--attachment-mib-per-account", "1"};
  }
};

TEST_F(WithQuota, UploadsPastTheEntryOrAccountCapAreRefusedWithASentence) {
  std::vector<std::string> ids;
  // Three files of 10 bytes use up the entry's count but only 30 bytes of the account, so the
  // fourth is refused for the count.
  for (int i = 0; i < 3; ++i) {
    Reply up = upload(item, upload_body(10));
    ASSERT_EQ(up.status, 200) << up.raw;
    ids.push_back(up.body["id"]);
  }
  Reply fourth = upload(item, upload_body(10));
  EXPECT_EQ(fourth.status, 413);
  EXPECT_EQ(fourth.body["error"], "This entry already has 3 attachments, the most it can hold. Delete one to add another.");

  // A second entry has its own count, so here the account total decides: 30 + 524288 + 524288 =
  // 1048606 bytes, 30 too many.
  std::string other = api("POST", "/api/vault/items", s.token, with_key(envelope())).body["id"];
  ASSERT_EQ(upload(other, upload_body(kLimit)).status, 200);
  Reply past = upload(other, upload_body(kLimit));
  EXPECT_EQ(past.status, 413) << "30 bytes + 2 × 512 KiB is more than 1 MiB";
  EXPECT_EQ(past.body["error"], "Your attachments would pass 1 MB, the most an account can store. Delete some to add more.");
  EXPECT_EQ(listed().size(), 4u) << "nothing refused was stored";

  // The delete leaves 20 + 524288 bytes. Another 10 make 524318, and kLimit - 30 = 524258 more
  // reach 1048576, so the cap itself is still allowed. `other` then holds two files, so the last
  // refusal is about bytes, not about its count.
  ASSERT_EQ(api("DELETE", "/api/vault/attachments/" + ids[0], s.token, with_key({})).status, 200);
  EXPECT_EQ(upload(item, upload_body(10)).status, 200) << "room again on the entry";
  EXPECT_EQ(upload(other, upload_body(kLimit - 30)).status, 200) << "exactly 1 MiB in all";
  EXPECT_EQ(upload(other, upload_body(1)).status, 413);
}

TEST_F(WithEntry, UploadedFileComesBackWhole) {
  json body = upload_body(1000);
  Reply up = upload(item, body);
  ASSERT_EQ(up.status, 200) << up.raw;
  std::string id = up.body["id"];
  EXPECT_TRUE(up.body["createdAt"].is_number_integer());
  // The upload names no generation; the service stamps the vault's current one, which is 0 before
  // any rotation.
  EXPECT_EQ(up.body["keyGen"], 0);

  json list = listed();
  ASSERT_EQ(list.size(), 1u);
  // Exact equality also shows that the list leaves out dataIv and dataCt, which come with the
  // fetch of a single attachment.
  EXPECT_EQ(list[0], (json{{"id", id}, {"itemId", item}, {"nameIv", body["nameIv"]}, {"nameCt", body["nameCt"]},
                           {"keyGen", 0}, {"bytes", 1000}, {"createdAt", up.body["createdAt"]}}));
  Reply got = api("POST", "/api/vault/attachments/" + id, s.token, with_key({}));
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body["dataIv"], body["dataIv"]);
  EXPECT_EQ(got.body["dataCt"], body["dataCt"]);
  EXPECT_EQ(got.body["keyGen"], 0);

  std::string second = upload(item, upload_body(3)).body["id"];
  list = listed();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], second) << "most recent first";
}

TEST_F(WithEntry, UploadRules) {
  EXPECT_EQ(upload(item, upload_body(kLimit)).status, 200) << "exactly the limit";
  EXPECT_EQ(upload(item, upload_body(0)).status, 200) << "an empty file";
  Reply over = upload(item, upload_body(kLimit + 1));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body["error"], "Files must be 512 KB or smaller.");

  json lying = upload_body(10);
  // The ciphertext has 10 + 16 = 26 bytes, while a claimed size of 9 calls for 25. The size rule
  // counts on the two agreeing.
  lying["bytes"] = 9;
  json no_name = upload_body(10);
  no_name.erase("nameCt");
  json short_iv = upload_body(10);
  short_iv["dataIv"] = random_b64(11);
  json negative = upload_body(0);
  negative["bytes"] = -1;
  const std::pair<const char*, json> refused[] = {
      {"size that is not the ciphertext's", lying}, {"no name", no_name}, {"short iv", short_iv}, {"negative size", negative}};
  for (const auto& [name, body] : refused) EXPECT_EQ(upload(item, body).status, 400) << name;

  Reply orphan = upload("0123456789abcdef0123456789abcdef", upload_body(10));
  EXPECT_EQ(orphan.status, 404);
  EXPECT_EQ(orphan.body["error"], "This entry no longer exists.");
  EXPECT_EQ(listed().size(), 2u) << "only the two good uploads";
}

TEST_F(WithEntry, OtherAccountsCannotReachThem) {
  std::string id = upload(item, upload_body(10)).body["id"];
  // This vault is set up by hand under a key of its own, because with_key sends the one key that
  // fits the vaults made by sign_in_with_vault. The calls below carry the right key for their own
  // account, so their 404s are about ownership.
  std::string their_key = random_b64(32);
  Session theirs = sign_in("other@example.com");
  json setup{{"salt", random_b64(16)}, {"iterations", 3}, {"masterAuthKey", their_key},
             {"wrappedVaultKey", random_b64(48)}, {"wrappedVaultKeyIv", random_b64(12)}};
  ASSERT_EQ(api("POST", "/api/vault/setup", theirs.token, setup).status, 200);
  json key{{"masterAuthKey", their_key}};
  json rekey = upload_body(10);
  rekey["masterAuthKey"] = their_key;
  json up = upload_body(10);
  up["masterAuthKey"] = their_key;
  EXPECT_EQ(api("POST", "/api/vault/attachments/" + id, theirs.token, key).status, 404);
  EXPECT_EQ(api("DELETE", "/api/vault/attachments/" + id, theirs.token, key).status, 404);
  EXPECT_EQ(api("PUT", "/api/vault/attachments/" + id + "/rekey", theirs.token, rekey).status, 404);
  EXPECT_EQ(api("POST", "/api/vault/items/" + item + "/attachments", theirs.token, up).status, 404);
  EXPECT_EQ(api("POST", "/api/vault/attachments", theirs.token, key).body["attachments"], json::array());

  // The owner with a wrong key gets 403, not 404: the token alone neither reads nor deletes. The
  // final count covers the refused deletes of both accounts.
  json wrong{{"masterAuthKey", random_b64(32)}};
  EXPECT_EQ(api("POST", "/api/vault/attachments/" + id, s.token, wrong).status, 403);
  EXPECT_EQ(api("DELETE", "/api/vault/attachments/" + id, s.token, wrong).status, 403);
  EXPECT_EQ(listed().size(), 1u);
}

TEST_F(WithEntry, DeleteRemovesOneAttachment) {
  std::string keep = upload(item, upload_body(10)).body["id"];
  std::string gone = upload(item, upload_body(10)).body["id"];
  EXPECT_EQ(api("DELETE", "/api/vault/attachments/" + gone, s.token, with_key({})).status, 200);
  EXPECT_EQ(api("DELETE", "/api/vault/attachments/" + gone, s.token, with_key({})).status, 404);
  EXPECT_EQ(api("POST", "/api/vault/attachments/" + gone, s.token, with_key({})).status, 404);
  json list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], keep);
}

TEST_F(WithEntry, DeletingAnEntryTakesItsAttachmentsAlong) {
  std::string other = api("POST", "/api/vault/items", s.token, with_key(envelope())).body["id"];
  // Two files on the deleted entry and one on another catch both leftovers and a delete that
  // reaches too far.
  upload(item, upload_body(10));
  upload(item, upload_body(20));
  std::string kept = upload(other, upload_body(30)).body["id"];
  ASSERT_EQ(api("DELETE", "/api/vault/items/" + item, s.token, with_key({})).status, 200);
  json list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], kept);
}

TEST_F(WithEntry, RekeyReplacesTheEnvelopesOfTheSameFile) {
  std::string id = upload(item, upload_body(100)).body["id"];
  json same_size = upload_body(100);
  ASSERT_EQ(api("PUT", "/api/vault/attachments/" + id + "/rekey", s.token, with_key(same_size)).status, 200);
  json got = api("POST", "/api/vault/attachments/" + id, s.token, with_key({})).body;
  EXPECT_EQ(got["dataCt"], same_size["dataCt"]);
  EXPECT_EQ(got["nameCt"], same_size["nameCt"]);
  EXPECT_EQ(got["bytes"], 100);

  // This body agrees with itself, 117 bytes of ciphertext for a claimed 101, and is refused
  // because the stored file has 100. The fetch after it shows the earlier envelopes still in
  // place.
  json other_size = upload_body(101);
  EXPECT_EQ(api("PUT", "/api/vault/attachments/" + id + "/rekey", s.token, with_key(other_size)).status, 400);
  EXPECT_EQ(api("POST", "/api/vault/attachments/" + id, s.token, with_key({})).body["dataCt"], same_size["dataCt"]);
}

}  // namespace
}  // namespace devservice_test
