#pragma once
// A desktop session the test drives by hand.
#include "platform/session_watch.h"

namespace corvane::platform {

class FakeSessionWatch final : public SessionWatch {
 public:
  void start(std::function<void(SessionEvent)> on_event) override { listener = std::move(on_event); }
  // The session reports the event; false when nobody has started listening.
  bool report(SessionEvent event) {
    if (!listener) return false;
    listener(event);
    return true;
  }

  std::function<void(SessionEvent)> listener;
};

}  // namespace corvane::platform
