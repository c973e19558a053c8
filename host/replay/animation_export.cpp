// The export of a span of a flight as one animation, streamed, on every core:
// the frames are cut into runs of a few, dealt in turn to `jobs` processes
// (the gauge modules keep their state in globals, one copy per process),
// each replaying the flight and drawing its runs in one thread beside
// encoding them in another. The parent writes each frame to the file as its
// turn comes; a job's pipe is its bounded queue, so the export holds a few
// frames a job, whatever the flight's length.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/replay/animation.h"
#include "host/replay/replay.h"

namespace gaugehost {
namespace {

// The most frames a job draws in a row: each run after a gap costs the
// drawing of the frame before it, which the job encodes against.
constexpr int kRunFrames = 16;
// A job's pipe holds a run or more of encoded frames, so that it works on
// while the parent writes the run of the job before.
constexpr int kPipeBytes = 1 << 20;

// Processor time of the calling thread, so it must be called on the thread being measured. Time
// spent waiting in the frame queue does not count.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Which frames go to which job: runs of `run` frames, run r to job r % jobs.
struct Deal {
  int frames = 0;
  int run = 1;
  int jobs = 1;
  int job_of(int frame) const { return frame / run % jobs; }
};

Deal deal_frames(int frames, int asked_jobs) {
  Deal deal;
  deal.frames = frames;
  deal.run = std::clamp((frames + asked_jobs - 1) / asked_jobs, 1, kRunFrames);
  int runs = (frames + deal.run - 1) / deal.run;
  deal.jobs = std::max(1, std::min(asked_jobs, runs));
  return deal;
}

// A message from a job: a frame ('F'), an unchanged frame ('U'), the job's
// end ('D', with its processor seconds) or its failure ('E', with the
// reason as `bytes` of text). A frame's bitstream follows in `bytes`.
struct Message {
  std::int32_t kind = 0;
  std::int32_t blend = 0;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::uint64_t bytes = 0;
  double drawing_seconds = 0;
  double encoding_seconds = 0;
};

// write() may accept part of the data, hence the loop. The encoding thread sends its notes before
// it is joined and the main thread sends after that, so messages never interleave in the pipe.
void send(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) _exit(3);  // the export ended: nobody reads
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Frames drawn, waiting to be encoded: a few, so that drawing runs ahead of
// encoding without holding the flight in memory. The pictures go round
// between the two threads, allocated once rather than for every frame.
struct DrawnFrame {
  Canvas picture;
  bool follow_only = false;  // the frame before a run: encoded against, not sent
};

class FrameQueue {
 public:
  void push(const Canvas& frame, bool follow_only) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return frames_.size() < kDepth || stopped_; });
    if (stopped_) return;
    DrawnFrame drawn{.picture = {}, .follow_only = follow_only};
    if (!spare_.empty()) {
      drawn.picture = std::move(spare_.back());
      spare_.pop_back();
    }
    drawn.picture.width = frame.width;
    drawn.picture.height = frame.height;
    drawn.picture.pixels.assign(frame.pixels.begin(), frame.pixels.end());
    frames_.push_back(std::move(drawn));
    ready_.notify_one();
  }
  // False once the drawing has ended and every frame is taken. The picture
  // `frame` held before goes back to be drawn into.
  bool pop(DrawnFrame& frame) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !frames_.empty() || closed_ || stopped_; });
    if (frames_.empty() || stopped_) return false;
    if (frame.picture.pixels.capacity() > 0) spare_.push_back(std::move(frame.picture));
    frame = std::move(frames_.front());
    frames_.pop_front();
    room_.notify_one();
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    ready_.notify_all();
    room_.notify_all();
  }

 private:
  static constexpr std::size_t kDepth = 4;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<DrawnFrame> frames_;
  std::vector<Canvas> spare_;
  bool closed_ = false;
  bool stopped_ = false;
};

// In the job's process: its runs of the plan's frames, each frame encoded
// against the one before it (drawn again where another job drew it).
[[noreturn]] void run_job(const Replay& original, const FramePlan& plan, const Deal& deal, int job, int fd) {
  try {
    Replay replay(original.flight_path(), original.panel(), original.map());
    FrameQueue queue;
    Message done{.kind = 'D'};
    std::exception_ptr encoding_error;
    std::thread encoding([&] {
      try {
        std::unique_ptr<FrameEncoder> encoder;
        EncodedFrame encoded;
        DrawnFrame frame;
        while (queue.pop(frame)) {
          if (!encoder) encoder = std::make_unique<FrameEncoder>(frame.picture.width, frame.picture.height);
          if (frame.follow_only) {
            encoder->follow(frame.picture);
            continue;
          }
          encoder->encode(frame.picture, encoded);
          Message message{.kind = encoded.unchanged ? 'U' : 'F',
                          .blend = encoded.blend,
                          .x = encoded.x,
                          .y = encoded.y,
                          .width = encoded.width,
                          .height = encoded.height,
                          .bytes = encoded.bitstream.size()};
          send(fd, &message, sizeof message);
          send(fd, encoded.bitstream.data(), encoded.bitstream.size());
        }
      } catch (...) {
        encoding_error = std::current_exception();
        queue.stop();
      }
      done.encoding_seconds = thread_seconds();
    });
    try {
      int drawn = -1;  // the last frame drawn
      for (int first = job * deal.run; first < deal.frames; first += deal.run * deal.jobs) {
        if (first > 0 && drawn != first - 1) queue.push(replay.frame_at(plan.time(first - 1)), true);
        int end = std::min(first + deal.run, deal.frames);
        for (int i = first; i < end; ++i) queue.push(replay.frame_at(plan.time(i)), false);
        drawn = end - 1;
      }
    } catch (...) {
      queue.stop();
      encoding.join();
      throw;
    }
    queue.close();
    done.drawing_seconds = thread_seconds();
    encoding.join();
    if (encoding_error) std::rethrow_exception(encoding_error);
    send(fd, &done, sizeof done);
    _exit(0);
  } catch (...) {
    std::string reason = "a job of the export failed";
    try {
      throw;
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
    Message failed{.kind = 'E', .bytes = reason.size()};
    send(fd, &failed, sizeof failed);
    send(fd, reason.data(), reason.size());
  }
  _exit(1);
}

// The parent's end of one job.
struct Job {
  pid_t pid = -1;
  int fd = -1;
};

// Every job's process, ended and waited for however the export ends.
struct Jobs {
  std::vector<Job> all;
  ~Jobs() {
    for (Job& job : all) {
      if (job.fd >= 0) close(job.fd);
      if (job.pid > 0) {
        kill(job.pid, SIGKILL);
        waitpid(job.pid, nullptr, 0);
      }
    }
  }

  // Why job `j` stopped sending: how its process ended.
  [[noreturn]] void ended(std::size_t j) {
    int status = 0;
    waitpid(all[j].pid, &status, 0);
    all[j].pid = -1;
    throw HostError(WIFSIGNALED(status) ? "a job of the export ended by signal " + std::to_string(WTERMSIG(status))
                                        : "a job of the export ended without its frames (status " +
                                              std::to_string(WEXITSTATUS(status)) + ")");
  }

  // Reads `size` bytes from job `j`; false when it has closed its end.
  bool read_exactly(std::size_t j, void* data, std::size_t size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
      ssize_t got = read(all[j].fd, at, size);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw HostError(std::string("the export's jobs: ") + std::strerror(errno));
      if (got == 0) return false;
      at += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  // The next message of job `j`, its bitstream or reason in `payload`; a
  // failure is thrown with the job's reason.
  Message next(std::size_t j, std::vector<std::uint8_t>& payload) {
    Message message;
    if (!read_exactly(j, &message, sizeof message)) ended(j);
    std::uint64_t most = 0;
    if (message.kind == 'E') most = 1 << 16;
    // WebP's pictures are at most 16384 pixels a side.
    if (message.kind == 'F' && message.width >= 1 && message.width <= 16384 && message.height >= 1 &&
        message.height <= 16384) {
      most = most_frame_bytes(message.width, message.height);
    }
    if (message.bytes > most) throw HostError("a job of the export sent what it should not");
    payload.resize(static_cast<std::size_t>(message.bytes));
    if (!read_exactly(j, payload.data(), payload.size())) ended(j);
    if (message.kind == 'E') {
      std::string reason(payload.begin(), payload.end());
      throw HostError(reason.empty() ? "a job of the export failed" : reason);
    }
    return message;
  }
};

int jobs_to_use(int asked) {
  if (asked > 0) return asked;
  // The cores this process may run on (fewer than the machine's when pinned).
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
    return std::min(CPU_COUNT(&cores), kMostJobs);
  }
  unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? std::min(static_cast<int>(all), kMostJobs) : 1;
}

}  // namespace

ExportReport export_animation(Replay& replay, const ExportOptions& options, const ProgressCallback& progress) {
  if (path_from_utf8(options.out).extension() != ".webp") {
    throw HostError("--out must name a .webp file (animated WebP): " + options.out);
  }
  require_animation();
  FramePlan plan = plan_frames(replay.outline(), options);
  Deal deal = deal_frames(plan.frames, jobs_to_use(options.jobs));
  AnimationFile file(options.out);  // refuses a target it cannot write before any work
  ExportReport report;
  report.frames = plan.frames;

  Jobs jobs;
  jobs.all.resize(static_cast<std::size_t>(deal.jobs));
  for (int j = 0; j < deal.jobs; ++j) {
    int ends[2];
    if (pipe(ends) != 0) throw HostError(std::string("cannot start the export's jobs: ") + std::strerror(errno));
    fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes);  // where refused, the jobs wait on the parent more
    pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      for (int other = 0; other < j; ++other) close(jobs.all[static_cast<std::size_t>(other)].fd);
      run_job(replay, plan, deal, j, ends[1]);
    }
    close(ends[1]);
    if (pid < 0) {
      close(ends[0]);
      throw HostError(std::string("cannot start the export's jobs: ") + std::strerror(errno));
    }
    jobs.all[static_cast<std::size_t>(j)].pid = pid;
    jobs.all[static_cast<std::size_t>(j)].fd = ends[0];
  }

  EncodedFrame frame;
  for (int i = 0; i < plan.frames; ++i) {
    Message message = jobs.next(static_cast<std::size_t>(deal.job_of(i)), frame.bitstream);
    if (message.kind != 'F' && message.kind != 'U') throw HostError("a job of the export sent what it should not");
    frame.unchanged = message.kind == 'U';
    frame.blend = message.blend != 0;
    frame.x = message.x;
    frame.y = message.y;
    frame.width = message.width;
    frame.height = message.height;
    file.add(frame, plan.milliseconds(i + 1) - plan.milliseconds(i));
    if (message.kind == 'U') ++report.reused_frames;
    if (progress) progress(i + 1, plan.frames);
  }
  std::vector<std::uint8_t> nothing;
  for (std::size_t j = 0; j < jobs.all.size(); ++j) {
    Message done = jobs.next(j, nothing);
    if (done.kind != 'D') throw HostError("a job of the export sent more frames than it had");
    report.drawing_seconds += done.drawing_seconds;
    report.encoding_seconds += done.encoding_seconds;
    waitpid(jobs.all[j].pid, nullptr, 0);
    jobs.all[j].pid = -1;
  }
  report.size = file.canvas();
  report.bytes = file.finish();
  return report;
}

}  // namespace gaugehost
