#pragma once
// The desktop session's lock and sleep signals over D-Bus: logind's Session.Lock for this
// session and Manager.PrepareForSleep on the system bus, the screen saver's ActiveChanged on
// the session bus. Each is accepted only from the name that owns that service.
#include <memory>
#include <string>
#include <string_view>

#include "platform/session_watch.h"

namespace corvane::platform {

// logind's object path for a session id, escaped as logind escapes it ("2" -> "_32").
std::string login_session_path(std::string_view session_id);

// The session is the one XDG_SESSION_ID names, else the one logind finds for this process.
std::unique_ptr<SessionWatch> make_dbus_session_watch();

}  // namespace corvane::platform
