#pragma once
// The desktop clipboard, for secrets the vault copies. Main thread only.
#include <string>

namespace corvane::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Puts text on the clipboard as a secret: clipboard managers are told not to keep it, and it
  // is never handed over for keeping after the program exits. False when the desktop offers no
  // clipboard to this program; the clipboard is then unchanged.
  virtual bool copy_secret(const std::string& text) = 0;
  // True while the clipboard still holds exactly the last secret: nobody has copied anything
  // since and it has not been cleared.
  virtual bool holds_secret() const = 0;
  // Empties the clipboard if it still holds the last secret; anything copied since is left alone.
  virtual void clear_secret() = 0;
};

}  // namespace corvane::platform
