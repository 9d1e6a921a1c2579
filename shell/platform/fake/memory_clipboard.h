#pragma once
// A clipboard in memory: what the shell put there, and what other programs copy over it.
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace corvane::platform {

class MemoryClipboard final : public Clipboard {
 public:
  bool copy_secret(const std::string& text) override {
    if (unavailable) return false;
    content = text;
    own = true;
    return true;
  }
  bool holds_secret() const override { return own; }
  void clear_secret() override {
    if (!own) return;
    content.reset();
    own = false;
  }
  // Another program copies text: the clipboard is no longer ours.
  void copied_elsewhere(const std::string& text) {
    content = text;
    own = false;
  }

  std::optional<std::string> content;
  bool own = false;
  bool unavailable = false;  // a desktop with no clipboard for us
};

}  // namespace corvane::platform
