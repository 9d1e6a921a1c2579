// Any bytes as an update feed: reading never crashes, and an accepted feed re-reads the same.
#include <cstdlib>
#include <string_view>

#include "update/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  using corvane::update::read_feed;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = read_feed(text, "linux-x86_64", "tar");
  auto again = read_feed(text, "linux-x86_64", "tar");
  if (first.has_value() != again.has_value()) std::abort();
  if (first && (first->url != again->url || first->signature != again->signature)) std::abort();
  return 0;
}
