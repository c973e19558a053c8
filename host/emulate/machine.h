// host/emulate: a 32-bit x86 library run inside a CPU emulator (unicorn) of
// its own, for the stand-in's hosts that are not 32-bit Windows. Owns the
// emulated address space (the images, one stack, the pages the host maps),
// the binding of imports to host functions, and calls made as a 32-bit
// stdcall host makes them. Uses host/files (the PE reader) and host/base;
// knows nothing of gauges.
//
// Whatever the code does, it reaches nothing outside that address space: a
// stray access, an invalid instruction, a divide error, a stack overflow, a
// call that does not return or a system call ends the call with a Fault.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/files/pe_file.h"

namespace gaugehost::emulate {

// Bounds of the address space, and of one call.
inline constexpr std::uint32_t kStackBytes = 256 * 1024;
inline constexpr std::uint32_t kStackGuardBytes = 64 * 1024;  // unmapped, below the stack
// An image may claim no more memory than this, whatever its file says, and
// no more than its file's size times kImageBytesPerFileByte with a megabyte
// besides: what loading a file costs is bound by the file.
inline constexpr std::uint32_t kLargestImage = 64 * 1024 * 1024;
inline constexpr std::uint32_t kImageBytesPerFileByte = 16;
// A call runs at most this many blocks of code (straight runs ending in a
// jump) besides its deadline; the gauges' calls run a few dozen.
inline constexpr std::uint64_t kMostBlocksPerCall = 4'000'000'000;

enum class FaultKind {
  none,
  bad_access,           // a read, write or fetch outside the memory the code may use
  invalid_instruction,  // an undefined or privileged instruction
  divide_error,         // a division by zero or an overflowing quotient
  stack_overflow,       // the stack ran into its guard
  no_return,            // past the call's deadline or block budget
  not_a_function,       // a jump into the host's page that is not one of its functions
  system_call,          // an interrupt or system call instruction
  host_bound,           // a host function refused to go on (a bound of the host's)
  stopped,              // the user asked the stand-in to stop
};

struct Fault {
  FaultKind kind = FaultKind::none;
  std::string detail;     // one line: what happened, in the host's words
  std::uint32_t pc = 0;   // the instruction at fault
  explicit operator bool() const { return kind != FaultKind::none; }
};

// A file that cannot be mapped (an import the host lacks, an image that cannot
// be moved, a table out of bounds): nothing of it runs.
struct LoadError : HostError {
  using HostError::HostError;
};

struct MappedImage {
  std::string name;  // the file name, for module + offset
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  std::uint32_t entry = 0;  // 0: none
  // The writable ranges of the image (its data, zero-filled data and import slots).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writable;  // address, size
};

// What the code did while watched (Machine::watch): its reads within the
// watched range, in order, and the instructions it ran in the images.
struct Watched {
  struct Read {
    std::uint32_t address;
    std::uint32_t size;
  };
  std::vector<Read> reads;
  std::uint64_t reads_dropped = 0;  // past kMostWatchedReads, counted only
  std::uint64_t instructions = 0;
};
// A watch notes at most this many reads; a call that loops over memory
// costs no more than that.
inline constexpr std::size_t kMostWatchedReads = 4096;

struct CallSetup {
  std::uint16_t fpu_control = 0x037F;  // x87 control word
  std::uint32_t mxcsr = 0x1F80;
  double seconds = 2.0;                // the call's deadline
  std::uint64_t most_blocks = kMostBlocksPerCall;
  // For a routine of the host's that makes several calls: where each call's
  // code begins in the routine, ascending, and last where the routine ends.
  // Each call gets the deadline afresh when the routine reaches its mark (a
  // later one only: the module cannot write the host's code, and going back
  // gains it nothing), and the run must end through the last mark. Empty: one
  // call, one deadline, and the call must return as stdcall returns.
  std::span<const std::uint32_t> marks;
  int arguments_popped = 0;  // one call: the 32-bit words its return pops
};

struct CallOutcome {
  std::uint32_t eax = 0;
  double st0 = 0.0;  // a float result, as the caller stores it
  Fault fault;
  std::uint16_t fpu_control = 0;
  std::uint32_t mxcsr = 0;
  // With marks: the last one the routine reached (the call under way at a
  // fault), or marks.size() when none was.
  std::size_t mark = 0;
};

class Machine {
 public:
  // A host function reached from emulated code: the 32-bit stack arguments
  // in, the value for EAX out. It may read and write the machine's memory and
  // end the call with fail_call.
  using HostFunction = std::function<std::uint32_t(Machine&, std::span<const std::uint32_t> arguments)>;
  // The host function for an import, or none when the host lacks it.
  using Resolver = std::function<std::optional<std::uint32_t>(const PeImport&)>;

  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Maps an image at its preferred base, or relocated when that is taken,
  // with its sections' protections, and binds each import through `resolve`.
  // Throws LoadError.
  const MappedImage& map_image(const PeFile& file, const std::string& name, const Resolver& resolve);
  const std::vector<MappedImage>& images() const { return images_; }
  // The address of export `name` of the image at `base`; 0 when there is none.
  static std::uint32_t export_address(const PeFile& file, std::uint32_t base, const std::string& name);

  // A host function of `arguments` 32-bit stack arguments, called stdcall
  // (the callee pops them); its address in the host's code page.
  std::uint32_t host_function(std::string name, int arguments, HostFunction function);
  // A block of zeroed host memory the code may read and write.
  std::uint32_t host_block(std::uint32_t size);
  // A routine of the host's own, in its code page: its address.
  std::uint32_t host_code(std::span<const std::uint8_t> code);
  // Where every call returns: a routine of the host's ends by jumping here.
  static std::uint32_t stop_address();
  // The stack pointer a call starts with, its return address on top.
  static std::uint32_t call_stack();

  // The memory as the code sees it; throws HostError where nothing is mapped.
  void read(std::uint32_t address, std::span<std::uint8_t> out) const;
  void write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  template <class T>
  T get(std::uint32_t address) const {
    T value;
    read(address, {reinterpret_cast<std::uint8_t*>(&value), sizeof value});
    return value;
  }
  template <class T>
  void put(std::uint32_t address, const T& value) {
    write(address, {reinterpret_cast<const std::uint8_t*>(&value), sizeof value});
  }
  // A NUL-terminated string of at most `longest` bytes; none when it is not
  // all mapped or not terminated within them.
  std::optional<std::string> c_string(std::uint32_t address, std::size_t longest) const;

  // The data segment selector a call's segment registers hold.
  static constexpr std::uint32_t data_segment() { return 0x13; }

  // Calls `function` with 32-bit stack arguments, stdcall. `float_result`:
  // the result is a float in ST(0), stored as a double as the caller does.
  CallOutcome call(std::uint32_t function, std::span<const std::uint32_t> arguments, bool float_result,
                   const CallSetup& setup);
  // From within a host function: end the call under way with this fault.
  void fail_call(FaultKind kind, std::string detail);
  // With marks, from within a host function: the mark last reached.
  std::size_t current_mark() const;

  // A machine made to be watched: before any code runs, hooks on every read
  // and instruction, which slow every call. Only explanations ask for it.
  void allow_watching();
  // From now until unwatch(), every read the code makes within [first,
  // last] is noted and every instruction it runs in the images counted.
  void watch(std::uint32_t first, std::uint32_t last);
  Watched unwatch();

  // "korvan_x.gau+0x1a2b" for an address in an image, else the address.
  std::string where(std::uint32_t address) const;

  // The bytes of every writable part of the images, one after another.
  std::vector<std::uint8_t> writable_data() const;

  // Asks every call under way, in every machine, to stop soon (safe in a
  // signal handler), and clears the request.
  static void request_stop() noexcept;
  static void clear_stop() noexcept;

  struct Engine;

 private:
  double stored_st0(std::uint32_t status, std::uint16_t control) const;
  void enter_ring_3();

  std::unique_ptr<Engine> engine_;
  std::vector<MappedImage> images_;
};

}  // namespace gaugehost::emulate
