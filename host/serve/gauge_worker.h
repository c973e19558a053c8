// One gauge's worker: a thread of its own on which every call of its module,
// its drawing and its picture's encoding run, one job at a time, so that a
// slow module holds up nothing but itself and the server's loop only hands
// out jobs and takes in what they made. Under Windows a started job is
// waited for (start() returns once it is done): there the calls go to the
// modules' runners, and frames under way on the workers at a Ctrl-C kept the
// process from ending under Wine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace gaugehost::serve {

class GaugeWorker {
 public:
  using Clock = std::chrono::steady_clock;

  // `done` is called on the worker's thread after each job started by start();
  // it must only hand the news on (post it to a loop), nothing more.
  explicit GaugeWorker(std::function<void()> done = {});
  // Waits for the job under way (a module call ends by its deadline).
  ~GaugeWorker();
  GaugeWorker(const GaugeWorker&) = delete;
  GaugeWorker& operator=(const GaugeWorker&) = delete;

  // Starts `job` while the worker is idle (under Windows: runs it); false when it is busy.
  bool start(std::function<void()> job);
  // Runs `job` on the worker and waits for it, after the job under way;
  // inline when called from a job.
  void run(const std::function<void()>& job);
  // Waits until the job under way is done, at most `limit`; whether it is.
  bool wait(std::chrono::milliseconds limit);
  void wait();

  bool busy() const;
  // Since when the job under way has run; none when idle.
  std::optional<Clock::time_point> busy_since() const;

 private:
  void serve();

  std::function<void()> done_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool job_tells_ = false;  // the job's end calls done_
  std::optional<Clock::time_point> since_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace gaugehost::serve
