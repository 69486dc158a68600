// Signals read from the watch's pipe by two threads at once: the window's loop
// and a port's wait on the worker both drain it.
#include "platform/SignalWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

TEST(SignalWatch, TwoThreadsDrainingTogetherDeliverEachSignalOnceInOrder) {
  constexpr int kSignals = 3000;
  std::signal(SIGINT, SIG_DFL); // whatever the test runner left
  std::mutex seenMutex;
  std::vector<int> seen; // the SIGINT count each call was given, in the order of the calls
  std::atomic<bool> inHandler{false};
  std::atomic<bool> overlapped{false};
  {
    SignalWatch watch([&](int, int sigints) {
      if (inHandler.exchange(true)) overlapped = true;
      {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(sigints);
      }
      std::this_thread::yield(); // widens the window for a second reader
      inHandler = false;
    });
    std::atomic<bool> done{false};
    auto reader = [&] {
      while (!done) {
        pollfd p{watch.Descriptor(), POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) watch.Drain();
      }
      watch.Drain();
    };
    std::thread a(reader), b(reader);
    for (int i = 0; i < kSignals; ++i)
      raise(SIGINT);
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> lock(seenMutex);
        if (int(seen.size()) >= kSignals) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(watch.First(), SIGINT);
  }
  std::vector<int> expected(kSignals);
  for (int i = 0; i < kSignals; ++i)
    expected[i] = i + 1;
  EXPECT_FALSE(overlapped) << "the handler ran on both threads at once";
  EXPECT_EQ(seen, expected);
}
