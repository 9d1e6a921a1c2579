#pragma once
// The update that was downloaded and verified in the background and waits to be installed.
#include <mutex>
#include <optional>
#include <string>

#include "update/feed.h"

namespace corvane::app {

// The offer and its archive bytes, verified when staged and again before they are installed.
struct StagedUpdate {
  update::Release release;
  std::string archive;
};

class PendingUpdate {
 public:
  void put(StagedUpdate update) {
    std::lock_guard lock(mutex_);
    staged_ = std::move(update);
  }
  // Empties the slot: whoever takes the update installs it.
  std::optional<StagedUpdate> take() {
    std::lock_guard lock(mutex_);
    auto out = std::move(staged_);
    staged_.reset();
    return out;
  }
  std::optional<std::string> version() const {
    std::lock_guard lock(mutex_);
    if (!staged_) return std::nullopt;
    return staged_->release.version;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<StagedUpdate> staged_;
};

}  // namespace corvane::app
