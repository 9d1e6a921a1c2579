// Any text: parsing never crashes, and what parses renders back to itself and orders consistently.
#include <cstdlib>
#include <string_view>

#include "update/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  using namespace corvane::update;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t cut = text.find('\n');
  auto a = parse_version(text.substr(0, cut));
  if (!a) return 0;
  if (to_string(*a) != text.substr(0, cut)) std::abort();
  if (compare(*a, *a) != 0) std::abort();
  if (cut == std::string_view::npos) return 0;
  auto b = parse_version(text.substr(cut + 1));
  if (b && (compare(*a, *b) < 0) != (compare(*b, *a) > 0)) std::abort();
  return 0;
}
