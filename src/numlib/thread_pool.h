// A small persistent pool of worker threads for the samplers that split a
// sweep into independent tasks (the marker phase blocks of different linkage
// groups), and a gate that lets tasks on different threads pass one critical
// step each in a fixed order.
//
// Results must not depend on the number of threads: a task owns everything
// it changes and draws from its own random stream; the lane number a task
// runs on only picks scratch memory.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace morvane {

// A callable task(t, lane) passed by reference, without the allocation a
// std::function makes for a lambda with several captures: the callable
// must outlive the call it is passed to.
class TaskRef {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TaskRef>>>
  TaskRef(F&& f)  // NOLINT: implicit on purpose, like std::function
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, int t, int lane) { (*static_cast<std::remove_reference_t<F>*>(o))(t, lane); }) {}
  void operator()(int t, int lane) const { call_(obj_, t, lane); }

 private:
  void* obj_;
  void (*call_)(void*, int, int);
};

class ThreadPool {
 public:
  // A pool of `threads` lanes: the calling thread (lane 0) and threads - 1
  // workers, started here and kept until the pool is destroyed. Fewer than
  // one counts as one.
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int lanes() const { return lanes_; }

  // Runs task(t, lane) for t = 0..n-1 and returns when all are done. Tasks
  // are started in increasing order of t, each on one lane; the calling
  // thread takes tasks too. The first exception a task throws is thrown here
  // once every started task has returned (tasks not yet started are
  // skipped).
  void run(int n, TaskRef task);

 private:
  void work(int lane);
  // Takes and runs tasks of the current batch until none is left.
  void drain(int lane);

  int lanes_ = 1;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable start_, done_;
  const TaskRef* task_ = nullptr;
  long long batch_ = 0;  // number of the current batch, advanced by run
  int n_ = 0, next_ = 0, busy_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
};

// Lets holders of tickets 0, 1, 2, ... pass in that order: enter(k) waits
// until tickets 0..k-1 have left. A task waiting for a ticket held by a task
// that failed is released by abort() and throws then.
class TicketGate {
 public:
  void reset();
  void enter(int ticket);
  void leave();
  void abort();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int next_ = 0;
  bool aborted_ = false;
};

}  // namespace morvane
