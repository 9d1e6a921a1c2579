/*
 * Tests run queued work and inspect the fakes on their own thread, so the order of events does not
 * depend on timing.
 */
#pragma once
// An application context on the fake platform, with executors the test drains by hand.
#include <deque>
#include <functional>

#include "app/app_context.h"
#include "app/secret_clipboard.h"
#include "platform/fake/fake_webview_host.h"
#include "platform/fake/memory_clipboard.h"

namespace corvane::app::testing {

class ManualExecutor final : public Executor {
 public:
  void submit(std::function<void()> task) override { queue.push_back(std::move(task)); }
  void run_all() {
    while (!queue.empty()) {
      // The task leaves the queue before it runs, so it may submit more; those run in the same
      // call.
      auto task = std::move(queue.front());
      queue.pop_front();
      task();
    }
  }
  std::deque<std::function<void()>> queue;
};

struct TestApp {
  platform::FakeWebviewHost host;
  platform::FakeUrlOpener opener;
  ManualExecutor workers;
  ManualExecutor blocking;
  platform::MemoryClipboard clipboard;
  // Built from the clipboard and host, so it must be declared after both.
  SecretClipboard secret_clipboard{clipboard, host};
  AppContext ctx{host, opener, workers, blocking, "https://vault.example.com", "1.2.3"};

  TestApp() { ctx.secret_clipboard = &secret_clipboard; }
};

}  // namespace corvane::app::testing
