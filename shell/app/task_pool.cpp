/*
 * Worker threads take tasks in submission order from a queue in State. Each thread holds its own
 * reference to State, so the mutex and queue outlive the pool object while detached threads still
 * run.
 */
#include "app/task_pool.h"

namespace corvane::app {

ThreadPool::ThreadPool(unsigned threads) : state_(std::make_shared<State>()) {
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([state = state_] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(state->mutex);
          state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
          if (state->stopping) return;
          task = std::move(state->queue.front());
          state->queue.pop_front();
        }
        // Runs with the mutex released, so a long task holds up neither submit nor the other
        // threads.
        task();
      }
    });
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->queue.clear();
  }
  state_->wake.notify_all();
  for (auto& t : threads_) t.detach();
}

void ThreadPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->queue.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

}  // namespace corvane::app
