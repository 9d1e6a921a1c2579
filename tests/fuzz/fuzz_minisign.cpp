// Any bytes as a public-key file, a signature file, or their base64 forms: parsing never
// crashes, and a parsed signature never verifies arbitrary data under a fixed key.
#include <cstdlib>
#include <string_view>

#include "update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  using namespace corvane::update;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_public_key(text);
  (void)parse_public_key_base64(text);
  (void)parse_signature_base64(text);
  static const auto key = parse_public_key("RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3");
  if (auto sig = parse_signature(text)) {
    if (key && verify(*key, *sig, "fuzz")) std::abort();
  }
  return 0;
}
