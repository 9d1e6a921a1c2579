/*
 * Checks minisign key, signature and base64 parsing, using real key pairs for the verification
 * tests. The fixture creates two pairs for the whole suite, and check() chains key parsing,
 * signature parsing and verification, so the error text tells which stage refused. The later
 * suites need no generated keys and feed fixed text to the parsers.
 */
#include "update/minisign.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "minisign_tool.h"

namespace corvane::update {
namespace {

using testing::base64;
using testing::MinisignKey;

// Generating a key starts an outside process, so both keys are made once per suite. They are
// pointers because MinisignKey has no default constructor and needs the folder that SetUpTestSuite
// creates.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testing::fresh_dir("minisign");
    key_ = new MinisignKey(dir_ / "a");
    other_ = new MinisignKey(dir_ / "b");
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    std::filesystem::remove_all(dir_);
  }
  static std::expected<void, std::string> check(const MinisignKey& key, const std::string& signature_file,
                                                const std::string& data) {
    // The whole file text gets an outer base64 layer here, on top of the base64 lines it already
    // contains, because these parser variants expect that wrapping.
    auto pk = parse_public_key_base64(base64(key.public_key_file()));
    if (!pk) return std::unexpected(pk.error());
    auto sig = parse_signature_base64(base64(signature_file));
    if (!sig) return std::unexpected(sig.error());
    return verify(*pk, *sig, data);
  }
  static inline std::filesystem::path dir_;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_ = nullptr;
};

// The explicit length carries the text past the embedded NUL; built from the bare literal, the
// string would end after 15 characters.
const std::string archive = std::string("release archive\0with bytes \xff\x01", 28);

TEST_F(Minisign, GoodSignaturesVerifyInBothForms) {
  auto prehashed = key_->sign(archive);
  auto sig = parse_signature(prehashed);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(sig->prehashed);
  EXPECT_EQ(sig->trusted_comment, "test release");
  EXPECT_TRUE(check(*key_, prehashed, archive));

  auto legacy = key_->sign(archive, "legacy form", true);
  ASSERT_TRUE(parse_signature(legacy));
  EXPECT_FALSE(parse_signature(legacy)->prehashed);
  EXPECT_TRUE(check(*key_, legacy, archive));
}

TEST_F(Minisign, RefusesEveryAlteration) {
  const std::string signature = key_->sign(archive);
  const std::string legacy = key_->sign(archive, "test release", true);
  std::string flipped = archive;
  // Index 5 is the 's' of "release": 0x73 becomes 0x72, so a single changed bit must break both
  // signature forms.
  flipped[5] ^= 0x01;
  EXPECT_EQ(check(*key_, signature, flipped).error(), "signature verification failed");
  EXPECT_EQ(check(*key_, legacy, flipped).error(), "signature verification failed");
  // A foreign key is reported by its id, not as a failed signature.
  EXPECT_EQ(check(*other_, signature, archive).error(), "the signature was made with a different key");

  std::string edited = signature;
  // The data and its signature stay intact, so only the separate signature over the trusted
  // comment can fail.
  edited.replace(edited.find("test release"), 12, "test relea5e");
  EXPECT_EQ(check(*key_, edited, archive).error(), "trusted comment verification failed");

  EXPECT_EQ(check(*key_, signature.substr(0, signature.size() / 2), archive).error(), "invalid minisign signature");
  std::string short_line = signature;
  // Dropping four characters keeps the base64 length a multiple of four, so the line still
  // decodes, but to three bytes too few.
  short_line.erase(short_line.find('\n') + 5, 4);  // four base64 characters fewer on the signature line
  EXPECT_FALSE(check(*key_, short_line, archive));
}

TEST_F(Minisign, SameKeyIdWithAnotherKeyFailsTheSignature) {
  // A key file carrying our key id but other key bytes: the id matches, the signature does not.
  auto ours = parse_public_key(key_->public_key_file());
  auto theirs = parse_public_key(other_->public_key_file());
  ASSERT_TRUE(ours && theirs);
  // Only the id is swapped, which leaves the key bytes as the sole cause of the failure.
  PublicKey forged = *theirs;
  forged.key_id = ours->key_id;
  auto sig = parse_signature(key_->sign(archive));
  ASSERT_TRUE(sig);
  EXPECT_EQ(verify(forged, *sig, archive).error(), "signature verification failed");
}

TEST(MinisignFormat, RefusesMalformedFiles) {
  // The entry starting with "comment:" carries the same key line that parses below, so its first
  // line alone is what gets it refused.
  for (const char* key : {"", "untrusted comment: x", "untrusted comment: x\nnot base64!",
                          "untrusted comment: x\nRWQ=", "comment: x\nRWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3",
                          "a\nb\nc"}) {
    EXPECT_FALSE(parse_public_key(key)) << key;
  }
  // The public key of minisign's own documentation parses: algorithm, id and key.
  auto documented = parse_public_key("RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3");
  ASSERT_TRUE(documented);
  EXPECT_EQ(documented->key_id[0], 0x1f);
  EXPECT_FALSE(parse_signature("untrusted comment: a\nxx\ntrusted comment: b\nyy"));
  EXPECT_FALSE(parse_signature_base64("%%%"));
}

TEST(Base64, DecodesOnlyWholeStandardText) {
  // Surrounding whitespace is tolerated, but missing padding, the URL alphabet's '_' and text
  // after the padding are refused.
  EXPECT_EQ(*decode_base64(" aGk= \n"), "hi");
  EXPECT_FALSE(decode_base64("aGk"));
  EXPECT_FALSE(decode_base64("aG_r"));
  EXPECT_FALSE(decode_base64("aGk=x"));
}

}  // namespace
}  // namespace corvane::update
