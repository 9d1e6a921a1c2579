#pragma once
#include <chrono>
#include <expected>
#include <string>

namespace corvane::platform {

// Runs `xdg-open url` (found on PATH, no shell) and waits up to `grace` for its exit status:
// an error when it cannot be started or exits with a failure. A generic xdg-open that starts
// a new browser stays in the foreground until the browser quits, so one still running after
// the grace counts as started; it is reaped in the background.
std::expected<void, std::string> run_xdg_open_and_wait(const std::string& url,
                                                       std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace corvane::platform
