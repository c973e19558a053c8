// What the runner's two sides share on every platform: the messages and the
// child's loop (runner.cpp), over the process and pipes each platform gives
// (runner_posix.cpp, runner_windows.cpp). Private to host/run.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/run/call_note.h"

namespace gaugehost {

using RunnerClock = std::chrono::steady_clock;
using RunnerDeadline = std::optional<RunnerClock::time_point>;  // none: wait for ever

inline constexpr std::uint32_t kNoteMagic = 0x4B524E31;
// How long a runner's process has to start and greet, before any call: the
// call timeout is the module's, not the system's (a process start under
// emulation takes seconds on a busy machine).
inline constexpr std::chrono::seconds kRunnerStartAllowance{30};
inline constexpr const char* kGarbage = "an answer that is not a message of the protocol";

enum class IoResult { ok, end, timeout, garbage };

// One way of a pipe: whole byte runs, each by a deadline.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual IoResult read(std::uint8_t* bytes, std::size_t size, RunnerDeadline deadline) = 0;
  virtual IoResult write(const std::uint8_t* bytes, std::size_t size, RunnerDeadline deadline) = 0;
};

IoResult write_message(ByteStream& stream, const nlohmann::json& message, RunnerDeadline deadline);
IoResult read_message(ByteStream& stream, nlohmann::json& message, RunnerDeadline deadline);

// When a stop cut the calls short, the stop's deadline (runner.cpp keeps it;
// each platform wakes its waits).
std::optional<RunnerClock::time_point> cut_deadline();
void note_cut() noexcept;
void forget_cut();
// Past the stop's deadline a read still gets this long, so that a module
// that answers at once is never taken for a hung one.
inline constexpr std::chrono::milliseconds kCutReadFloor{100};
// The end of a wait: the deadline, or the stop's, whichever comes first.
RunnerClock::time_point wait_until(RunnerClock::time_point deadline, RunnerClock::time_point entered);

// How a runner's process ended.
struct RunnerEnding {
  std::string kind;    // "crash" or "protocol"
  std::string detail;  // the signal or exception, or the exit status
  bool noted = false;  // the call note's fault record is this crash's
};

// The runner's process as its parent sees it: the pipe both ways, and the
// call note the child fills.
class RunnerChild : public ByteStream {
 public:
  virtual CallNote& note() = 0;
  // How the process ended, if it does within `wait`.
  virtual std::optional<RunnerEnding> ending(std::chrono::milliseconds wait) = 0;
  // Ends it at once; idempotent.
  virtual void kill() = 0;

  bool greeted = false;  // its greeting came: it is ready for calls
};

// Starts `program` in its runner mode; throws HostError when it cannot.
std::unique_ptr<RunnerChild> start_runner_child(const std::string& program);

// The child's side: what the platform gives the common loop.
// Notes the loaded module's file and image in the call note.
void note_module_image(const void* address_in_module);
// Serves requests until told to unload or until the parent goes away.
int serve_requests(ByteStream& requests, ByteStream& answers);

}  // namespace gaugehost
