// The pool the block samplers run linkage groups on: every task runs once,
// tasks start in order, the pool is reused across batches, a failing task's
// exception reaches the caller, and the ticket gate passes holders in ticket
// order whatever the lanes.
#include "numlib/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

using morvane::ThreadPool;
using morvane::TicketGate;

TEST(ThreadPool, EveryTaskRunsOnceOnAValidLaneAcrossBatches) {
  for (int lanes : {1, 2, 3}) {
    ThreadPool pool(lanes);
    ASSERT_EQ(pool.lanes(), lanes);
    for (int batch = 0; batch < 50; ++batch) {
      const int n = 1 + batch % 7;
      std::vector<std::atomic<int>> runs(static_cast<size_t>(n));
      std::atomic<int> bad_lane{0};
      pool.run(n, [&](int t, int lane) {
        runs[static_cast<size_t>(t)].fetch_add(1);
        if (lane < 0 || lane >= lanes) bad_lane.fetch_add(1);
      });
      for (int t = 0; t < n; ++t) EXPECT_EQ(runs[static_cast<size_t>(t)].load(), 1) << lanes << " " << batch;
      EXPECT_EQ(bad_lane.load(), 0);
    }
  }
  EXPECT_EQ(ThreadPool(0).lanes(), 1);
}

TEST(ThreadPool, TaskExceptionReachesTheCallerAndThePoolStaysUsable) {
  ThreadPool pool(2);
  EXPECT_THROW(pool.run(6,
                        [](int t, int) {
                          if (t == 3) throw std::runtime_error("task 3");
                        }),
               std::runtime_error);
  std::atomic<int> ran{0};
  pool.run(4, [&](int, int) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 4);
}

// Every task waits at the gate for the ticket of its number, as the block
// samplers hand tickets out in task order: with tasks started in order this
// cannot deadlock on any number of lanes, and no ticket passes early. A
// failed holder's abort releases a waiter, which throws.
TEST(TicketGate, HoldersPassInTicketOrderAndAbortReleasesWaiters) {
  for (int lanes : {1, 2, 3}) {
    ThreadPool pool(lanes);
    TicketGate gate;
    std::vector<int> order;
    gate.reset();
    const int n = 8;
    pool.run(n, [&](int t, int) {
      gate.enter(t);
      order.push_back(t);
      gate.leave();
    });
    ASSERT_EQ(order.size(), static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) EXPECT_EQ(order[static_cast<size_t>(t)], t);
  }
  ThreadPool pool(2);
  TicketGate gate;
  gate.reset();
  EXPECT_THROW(pool.run(2,
                        [&](int t, int) {
                          if (t == 0) {
                            gate.abort();
                            throw std::runtime_error("holder of ticket 0 failed");
                          }
                          gate.enter(1);  // never reached by a leave: released by abort
                        }),
               std::runtime_error);
}

}  // namespace
