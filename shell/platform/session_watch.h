#pragma once
// What the desktop session tells the program about itself: the screen locked, or the machine
// is about to sleep. Both mean "nobody is watching this screen any more".
#include <functional>

namespace corvane::platform {

enum class SessionEvent { screen_locked, going_to_sleep };

class SessionWatch {
 public:
  virtual ~SessionWatch() = default;
  // Main thread, once: from now on every event is reported to on_event, on the main thread.
  // A session that offers no such signals (no login manager, no screen saver) reports nothing.
  virtual void start(std::function<void(SessionEvent)> on_event) = 0;
};

}  // namespace corvane::platform
