#pragma once
// A clipboard in memory: what the shell put there, and what other programs copy over it.
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace corvane::platform {

class MemoryClipboard final : public Clipboard {
 public:
  void copy_secret(const std::string& text) override {
    content = text;
    own = true;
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
};

}  // namespace corvane::platform
