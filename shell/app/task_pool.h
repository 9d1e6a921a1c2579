#pragma once
// Where work runs off the main thread: the worker pool (async commands, background tasks,
// network) and the blocking pool (keyring, child processes, the loopback listener).
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace corvane::app {

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void submit(std::function<void()> task) = 0;

  // Runs fn on this executor and waits for its result (for code already off the main thread).
  template <class F>
  auto run_and_wait(F fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    submit([task] { (*task)(); });
    return result.get();
  }
};

// A fixed set of threads. At destruction the threads are detached, not joined: a task may be
// blocked for minutes (a sign-in waiting for the browser) and must not hold up the exit.
class ThreadPool final : public Executor {
 public:
  explicit ThreadPool(unsigned threads);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> task) override;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
  };
  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

}  // namespace corvane::app
