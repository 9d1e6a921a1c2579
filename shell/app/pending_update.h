#pragma once
// The update that was downloaded and verified in the background and waits to be installed.
#include <mutex>
#include <optional>
#include <string>

namespace corvane::app {

struct StagedUpdate {
  std::string version;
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
    return staged_->version;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<StagedUpdate> staged_;
};

}  // namespace corvane::app
