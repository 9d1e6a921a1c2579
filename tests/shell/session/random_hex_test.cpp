/*
 * Checks random_hex() for length, alphabet, chunked reads and failure, passing in a fixed or
 * broken byte source where the result must be predictable.
 */
#include "session/random_hex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvane::session {
namespace {

TEST(RandomHex, LengthAndAlphabet) {
  for (size_t n : {24u, 32u}) {
    auto hex = random_hex(n);
    ASSERT_TRUE(hex) << hex.error();
    EXPECT_EQ(hex->size(), 2 * n);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos) << *hex;
  }
  // Two 32-byte draws coincide with negligible probability, so equal strings mean the source is
  // not random.
  EXPECT_NE(*random_hex(32), *random_hex(32));
}

TEST(RandomHex, AsksForAtMost256BytesAndPadsEachByte) {
  std::vector<size_t> chunks;
  auto fixed = [&](void* buffer, size_t length) {
    chunks.push_back(length);
    std::memset(buffer, 0x0a, length);
    return 0;
  };
  auto hex = random_hex(600, fixed);
  ASSERT_TRUE(hex);
  // 600 bytes are fetched as 256 + 256 + 88, since getentropy refuses more than 256 at a time.
  EXPECT_EQ(chunks, (std::vector<size_t>{256, 256, 88}));
  // 0x0a must give "0a"; without the leading zero the output would be shorter than two digits per
  // byte.
  EXPECT_EQ(hex->substr(0, 6), "0a0a0a");
}

TEST(RandomHex, FailingSourceIsAnError) {
  auto broken = [](void*, size_t) {
    errno = ENOSYS;
    return -1;
  };
  auto hex = random_hex(24, broken);
  ASSERT_FALSE(hex);
  EXPECT_NE(hex.error().find("system CSPRNG unavailable"), std::string::npos) << hex.error();
}

}  // namespace
}  // namespace corvane::session
