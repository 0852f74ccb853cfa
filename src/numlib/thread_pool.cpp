/*
 * Runs batches of indexed tasks on the caller and the worker threads through one mutex-guarded
 * state: run publishes the task and count and advances batch_, each thread takes indices from
 * next_ in drain, and run waits on done_ until none is in flight, then rethrows the first error.
 * TicketGate is a separate counter that admits tickets in order.
 */
#include "numlib/thread_pool.h"

#include <stdexcept>

namespace morvane {

ThreadPool::ThreadPool(int threads) : lanes_(threads < 1 ? 1 : threads) {
  workers_.reserve(static_cast<size_t>(lanes_ - 1));
  // Lane 0 belongs to the calling thread, so workers get lanes 1 to lanes_ - 1.
  for (int lane = 1; lane < lanes_; ++lane) workers_.emplace_back([this, lane] { work(lane); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void ThreadPool::drain(int lane) {
  std::unique_lock<std::mutex> lock(mu_);
  // Once error_ is set no new index is handed out; tasks already running still finish.
  while (next_ < n_ && !error_) {
    const int t = next_++;
    ++busy_;
    lock.unlock();
    std::exception_ptr failed;
    try {
      (*task_)(t, lane);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    --busy_;
    if (failed && !error_) error_ = failed;
  }
  // run's wait needs busy_ at zero, so only a thread that leaves none in flight wakes it.
  if (busy_ == 0) done_.notify_all();
}

void ThreadPool::work(int lane) {
  long long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      // Comparing with the last batch seen, not a flag, lets a worker that slept through a whole
      // batch still join the next one.
      start_.wait(lock, [&] { return stop_ || batch_ != seen; });
      if (stop_) return;
      seen = batch_;
    }
    drain(lane);
  }
}

void ThreadPool::run(int n, TaskRef task) {
  if (n <= 0) return;
  if (lanes_ == 1 || n == 1) {
    for (int t = 0; t < n; ++t) task(t, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    task_ = &task;
    n_ = n;
    next_ = 0;
    error_ = nullptr;
    ++batch_;
  }
  start_.notify_all();
  drain(0);
  std::exception_ptr failed;
  {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [&] { return busy_ == 0 && (next_ >= n_ || error_); });
    // A worker that wakes late finds no task left and touches nothing.
    n_ = 0;
    task_ = nullptr;
    failed = error_;
    error_ = nullptr;
  }
  if (failed) std::rethrow_exception(failed);
}

void TicketGate::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  next_ = 0;
  aborted_ = false;
}

void TicketGate::enter(int ticket) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return aborted_ || next_ == ticket; });
  // Once aborted, every later enter throws until reset clears the flag.
  if (aborted_) throw std::runtime_error("an earlier task failed");
}

void TicketGate::leave() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++next_;
  }
  cv_.notify_all();
}

void TicketGate::abort() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    aborted_ = true;
  }
  cv_.notify_all();
}

}  // namespace morvane
