/*
 * Checks that the thread pool runs work on other threads and that destroying it does not wait for
 * a task that is stuck.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/task_pool.h"

namespace corvane::app {
namespace {

TEST(ThreadPool, RunsTasksOffTheCallingThread) {
  ThreadPool pool(2);
  auto caller = std::this_thread::get_id();
  EXPECT_NE(pool.run_and_wait([] { return std::this_thread::get_id(); }), caller);
  EXPECT_EQ(pool.run_and_wait([] { return 6 * 7; }), 42);
}

TEST(ThreadPool, DestructionDoesNotWaitForABlockedTask) {
  // Shared pointers copied into the task, because it may outlive both the pool and this test.
  auto release = std::make_shared<std::promise<void>>();
  auto started = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto begin = std::chrono::steady_clock::now();
  {
    ThreadPool pool(1);
    pool.submit([=] {
      started->set_value();
      release->get_future().wait();  // a sign-in still waiting for the browser
      *finished = true;
    });
    // Makes sure the task is already running and blocked when the pool is destroyed.
    started->get_future().wait();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_FALSE(*finished);
  release->set_value();
}

}  // namespace
}  // namespace corvane::app
