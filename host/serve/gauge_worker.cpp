/*
 * Runs jobs one at a time on a thread the object owns, with its state behind one mutex and one
 * condition variable. start() or run() puts a job in job_ and the time in since_; serve() takes
 * the job out, runs it with the mutex free, then clears since_, which marks the worker idle again.
 */
#include "host/serve/gauge_worker.h"

#include <exception>

namespace gaugehost::serve {

GaugeWorker::GaugeWorker(std::function<void()> done) : done_(std::move(done)), thread_([this] { serve(); }) {}

// A job handed over before the stop is still run: serve() looks at job_ before it returns.
GaugeWorker::~GaugeWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void GaugeWorker::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || job_; });
    if (!job_) return;  // stopping, nothing left to do
    std::function<void()> job = std::move(job_);
    bool tells = job_tells_;
    lock.unlock();
    job();
    lock.lock();
    job_ = nullptr;
    since_.reset();
    changed_.notify_all();
    // The mutex is let go for done_, since a call of busy() from it would otherwise lock the same
    // mutex twice.
    if (tells && done_) {
      lock.unlock();
      done_();
      lock.lock();
    }
  }
}

bool GaugeWorker::start(std::function<void()> job) {
#if defined(_WIN32)
  if (busy()) return false;
  run(job);
  if (done_) done_();
  return true;
#endif
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (since_ || stopping_) return false;
    job_ = std::move(job);
    job_tells_ = true;
    since_ = Clock::now();
  }
  changed_.notify_all();
  return true;
}

void GaugeWorker::run(const std::function<void()>& job) {
  // A job that waited below for since_ to clear would wait for its own end forever.
  if (std::this_thread::get_id() == thread_.get_id()) return job();
  std::exception_ptr failure;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !since_; });
  bool finished = false;
  job_ = [&] {
    // An exception that left serve() would end the process, so it is carried to the caller's
    // thread and thrown there.
    try {
      job();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> inner(mutex_);
    finished = true;
  };
  job_tells_ = false;
  since_ = Clock::now();
  changed_.notify_all();
  changed_.wait(lock, [&] { return finished && !since_; });
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
}

bool GaugeWorker::wait(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return !since_; });
}

void GaugeWorker::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !since_; });
}

bool GaugeWorker::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return since_.has_value();
}

std::optional<GaugeWorker::Clock::time_point> GaugeWorker::busy_since() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return since_;
}

}  // namespace gaugehost::serve
