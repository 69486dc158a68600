// The writer thread: jobs run in the order they came, the hand-over never waits
// for them, and waiting (or the end of the thread's owner) lets all finish.
#include "util/WriterThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

TEST(WriterThread, RunsJobsInOrderWithoutTheCallerWaiting) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> order;
  {
    WriterThread writer;
    EXPECT_FALSE(writer.Busy());
    writer.Post([released] { released.wait(); });
    for (int i = 0; i < 5; ++i)
      writer.Post([&order, i] { order.push_back(i); }); // returns with the first job still held
    EXPECT_TRUE(writer.Busy());
    EXPECT_TRUE(order.empty());
    release.set_value();
    writer.Wait();
    EXPECT_FALSE(writer.Busy());
    EXPECT_EQ(order, std::vector<int>({0, 1, 2, 3, 4}));

    // Jobs still queued when the owner goes run before it is gone.
    writer.Post([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    writer.Post([&order] { order.push_back(5); });
  }
  EXPECT_EQ(order.back(), 5);
}

} // namespace
