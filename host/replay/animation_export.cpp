// The export of a span of a flight as one animation, on every core: the span
// is cut into consecutive segments, and each is replayed, drawn and encoded
// by a process of its own (the gauge modules keep their state in globals, one
// copy per process), drawing in one thread beside encoding in another. The
// segments come back through pipes, with a note for every frame encoded, and
// are joined in order.
#include <poll.h>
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

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What a segment's process sends: 'F' for every frame encoded, then 'D' with
// the segment, or 'E' with the reason it failed.
struct SegmentDone {
  double drawing_seconds;
  double encoding_seconds;
  std::int32_t width;
  std::int32_t height;
  std::int32_t milliseconds;
  std::uint64_t animation_bytes;
  std::uint64_t first_frame_bytes;
};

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
// encoding without holding the segment in memory.
class FrameQueue {
 public:
  void push(const Canvas& frame) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return frames_.size() < kDepth || stopped_; });
    if (stopped_) return;
    frames_.push_back(frame);
    ready_.notify_one();
  }
  // False once the drawing has ended and every frame is taken.
  bool pop(Canvas& frame) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !frames_.empty() || closed_ || stopped_; });
    if (frames_.empty() || stopped_) return false;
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
  std::deque<Canvas> frames_;
  bool closed_ = false;
  bool stopped_ = false;
};

// In the segment's process: frames [first, end) of the plan, the first one
// also as a still of the whole canvas when another segment comes before it.
[[noreturn]] void run_segment(const Replay& original, const FramePlan& plan, int first, int end, int fd) {
  try {
    Replay replay(original.flight_path(), original.panel(), original.map());
    FrameQueue queue;
    std::unique_ptr<AnimationEncoder> encoder;
    AnimationSegment segment;
    SegmentDone done{};
    std::exception_ptr encoding_error;
    std::thread encoding([&] {
      try {
        Canvas frame;
        int i = first;
        for (; queue.pop(frame); ++i) {
          if (!encoder) {
            done.width = frame.width;
            done.height = frame.height;
            encoder = webp_encoder(frame.width, frame.height);
            if (first > 0) segment.first_frame = webp_still(frame);
          }
          encoder->add(frame, plan.milliseconds(i));
          send(fd, "F", 1);
        }
        if (i == end) segment.animation = encoder->finish(plan.milliseconds(end));
        segment.milliseconds = plan.milliseconds(end) - plan.milliseconds(first);
      } catch (...) {
        encoding_error = std::current_exception();
        queue.stop();
      }
      done.encoding_seconds = thread_seconds();
    });
    try {
      for (int i = first; i < end; ++i) queue.push(replay.frame_at(plan.time(i)));
    } catch (...) {
      queue.stop();
      encoding.join();
      throw;
    }
    queue.close();
    done.drawing_seconds = thread_seconds();
    encoding.join();
    if (encoding_error) std::rethrow_exception(encoding_error);
    done.milliseconds = segment.milliseconds;
    done.animation_bytes = segment.animation.size();
    done.first_frame_bytes = segment.first_frame.size();
    send(fd, "D", 1);
    send(fd, &done, sizeof done);
    send(fd, segment.animation.data(), segment.animation.size());
    send(fd, segment.first_frame.data(), segment.first_frame.size());
    _exit(0);
  } catch (...) {
    std::string reason = "a segment of the export failed";
    try {
      throw;
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
    std::uint32_t length = static_cast<std::uint32_t>(reason.size());
    send(fd, "E", 1);
    send(fd, &length, sizeof length);
    send(fd, reason.data(), reason.size());
  }
  _exit(1);
}

// The parent's view of one segment's process.
struct Worker {
  pid_t pid = -1;
  int fd = -1;
  std::string received;
  bool finished = false;
  std::string error;
  SegmentDone done{};
  AnimationSegment segment;

  // Takes whole messages from what arrived; returns the frames encoded.
  int take() {
    int frames = 0;
    std::size_t at = 0;
    while (at < received.size() && !finished && error.empty()) {
      char kind = received[at];
      if (kind == 'F') {
        ++frames;
        ++at;
      } else if (kind == 'D') {
        if (received.size() - at < 1 + sizeof done) break;
        std::memcpy(&done, received.data() + at + 1, sizeof done);
        std::size_t whole = 1 + sizeof done + done.animation_bytes + done.first_frame_bytes;
        if (received.size() - at < whole) break;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(received.data() + at + 1 + sizeof done);
        segment.animation.assign(bytes, bytes + done.animation_bytes);
        segment.first_frame.assign(bytes + done.animation_bytes, bytes + done.animation_bytes + done.first_frame_bytes);
        segment.milliseconds = done.milliseconds;
        finished = true;
        at += whole;
      } else if (kind == 'E') {
        std::uint32_t length = 0;
        if (received.size() - at < 1 + sizeof length) break;
        std::memcpy(&length, received.data() + at + 1, sizeof length);
        if (received.size() - at < 1 + sizeof length + length) break;
        error = received.substr(at + 1 + sizeof length, length);
        if (error.empty()) error = "a segment of the export failed";
        at += 1 + sizeof length + length;
      } else {
        error = "a segment of the export sent what it should not";
      }
    }
    received.erase(0, at);
    return frames;
  }
};

// Every segment's process, ended and waited for however the export ends.
struct Workers {
  std::vector<Worker> all;
  ~Workers() {
    for (Worker& worker : all) {
      if (worker.fd >= 0) close(worker.fd);
      if (worker.pid > 0) {
        kill(worker.pid, SIGKILL);
        waitpid(worker.pid, nullptr, 0);
      }
    }
  }
};

int jobs_to_use(int asked) {
  if (asked > 0) return asked;
  unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

}  // namespace

ExportReport export_animation(Replay& replay, const ExportOptions& options,
                              const std::function<void(int, int)>& progress) {
  if (path_from_utf8(options.out).extension() != ".webp") {
    throw HostError("--out must name a .webp file (animated WebP): " + options.out);
  }
  if (!animation_available()) webp_encoder(0, 0);  // says why, before any work
  FramePlan plan = plan_frames(replay.outline(), options);
  int count = std::min(jobs_to_use(options.jobs), plan.frames);
  ExportReport report;
  report.frames = plan.frames;

  Workers workers;
  workers.all.resize(static_cast<std::size_t>(count));
  for (int s = 0; s < count; ++s) {
    int first = static_cast<int>(static_cast<long long>(plan.frames) * s / count);
    int end = static_cast<int>(static_cast<long long>(plan.frames) * (s + 1) / count);
    int ends[2];
    if (pipe(ends) != 0) throw HostError(std::string("cannot start the export's segments: ") + std::strerror(errno));
    pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      for (int other = 0; other < s; ++other) close(workers.all[static_cast<std::size_t>(other)].fd);
      run_segment(replay, plan, first, end, ends[1]);
    }
    close(ends[1]);
    if (pid < 0) {
      close(ends[0]);
      throw HostError(std::string("cannot start the export's segments: ") + std::strerror(errno));
    }
    workers.all[static_cast<std::size_t>(s)].pid = pid;
    workers.all[static_cast<std::size_t>(s)].fd = ends[0];
  }

  int encoded = 0;
  for (;;) {
    std::vector<pollfd> open;
    std::vector<Worker*> owners;
    for (Worker& worker : workers.all) {
      if (worker.fd >= 0) {
        open.push_back({worker.fd, POLLIN, 0});
        owners.push_back(&worker);
      }
    }
    if (open.empty()) break;
    if (poll(open.data(), open.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw HostError(std::string("the export's segments: ") + std::strerror(errno));
    }
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (!open[i].revents) continue;
      Worker& worker = *owners[i];
      char buffer[65536];
      ssize_t got = read(worker.fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close(worker.fd);
        worker.fd = -1;
        continue;
      }
      worker.received.append(buffer, static_cast<std::size_t>(got));
      int frames = worker.take();
      if (!worker.error.empty()) throw HostError(worker.error);
      for (int f = 0; f < frames; ++f) {
        ++encoded;
        if (progress) progress(encoded, plan.frames);
      }
    }
  }

  std::vector<AnimationSegment> segments;
  for (Worker& worker : workers.all) {
    int status = 0;
    waitpid(worker.pid, &status, 0);
    worker.pid = -1;
    if (!worker.finished) {
      throw HostError(WIFSIGNALED(status)
                          ? "a segment of the export ended by signal " + std::to_string(WTERMSIG(status))
                          : "a segment of the export ended without its frames (status " +
                                std::to_string(WEXITSTATUS(status)) + ")");
    }
    report.drawing_seconds += worker.done.drawing_seconds;
    report.encoding_seconds += worker.done.encoding_seconds;
    report.size = {worker.done.width, worker.done.height};
    segments.push_back(std::move(worker.segment));
  }
  std::vector<std::uint8_t> bytes = join_animations(segments);
  report.bytes = bytes.size();
  write_file(options.out, bytes);
  return report;
}

}  // namespace gaugehost
