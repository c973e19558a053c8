#include "host/emulate/machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <chrono>
#include <iterator>
#include <limits>
#include <cstdio>
#include <cstring>
#include <map>

namespace gaugehost::emulate {
namespace {

constexpr std::uint32_t kPage = 0x1000;
// The host's own pages, at the top of the lower 2 GB, where no image of ours
// prefers to be: its code (one 16-byte slot per host function), its data,
// and the stack with its guard below.
constexpr std::uint32_t kHostCode = 0x7FFE0000;
constexpr std::uint32_t kHostCodeSize = 0x10000;
constexpr std::uint32_t kSlot = 16;
// The host functions' slots take the lower half of its code, its routines the upper.
constexpr std::uint32_t kHostRoutines = kHostCode + kHostCodeSize / 2;
constexpr std::uint32_t kHostData = 0x7FFC0000;
constexpr std::uint32_t kHostDataSize = 0x20000;
constexpr std::uint32_t kStackTop = 0x7FF00000;
// The descriptor table of the module's segments, read-only to it: flat code
// and data of ring 3, and the ring-0 data the switch to ring 3 starts from.
constexpr std::uint32_t kDescriptors = kStackTop;
constexpr std::uint32_t kUserCode = 0x0B, kUserData = 0x13, kSystemData = 0x18;
constexpr std::uint32_t kStackBase = kStackTop - kStackBytes;
constexpr std::uint32_t kGuardBase = kStackBase - kStackGuardBytes;
constexpr std::uint32_t kHostFirst = kGuardBase;
constexpr std::uint64_t kHostEnd = 0x80000000ull;
// Below this nothing is mapped: a null pointer and its neighbours fault.
constexpr std::uint32_t kLowestImage = 0x10000;

// Slot 0 of the host's code: where a call returns, and the emulation stops.
// Its int3 is served as the end of a call. The emulator's own exit is set on
// the last byte of the host's code, where nothing runs: the code translated at
// an exit is translated afresh each time it is reached (some 250 bytes of the
// emulator's memory a call, never given back), the int3's only once.
constexpr std::uint32_t kStopAt = kHostCode;
constexpr std::uint32_t kNeverReached = kHostCode + kHostCodeSize - 1;
constexpr std::uint32_t kFirstHostBlock = kHostData;

std::uint32_t page_down(std::uint64_t a) { return static_cast<std::uint32_t>(a & ~std::uint64_t{kPage - 1}); }
std::uint64_t page_up(std::uint64_t a) { return (a + kPage - 1) & ~std::uint64_t{kPage - 1}; }

std::string hex32(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::atomic<bool> stop_requested{false};

}  // namespace

struct Machine::Engine {
  uc_engine* uc = nullptr;
  struct Function {
    std::string name;
    int arguments;
    HostFunction call;
  };
  std::vector<Function> functions;  // slot i + 1
  std::uint32_t next_block = kFirstHostBlock;
  std::uint32_t next_routine = kHostRoutines;
  std::span<const std::uint32_t> marks;
  std::size_t mark = 0;
  // The call under way.
  Fault fault;
  std::chrono::steady_clock::time_point deadline;
  std::uint64_t blocks = 0;
  std::uint64_t most_blocks = 0;
  double seconds = 0;
  Machine* owner = nullptr;
  bool in_host_function = false;
  // While watched: the hooks, and what they saw.
  uc_hook read_hook = 0, code_hook = 0;
  bool watching = false;
  std::uint32_t watch_first = 0, watch_last = 0;   // the reads noted
  std::uint32_t image_low = 0, image_high = 0;     // the instructions counted
  Watched watched;

  void stop(FaultKind kind, std::string detail, std::uint32_t pc) {
    if (!fault) fault = {.kind = kind, .detail = std::move(detail), .pc = pc};
    uc_emu_stop(uc);
  }
  std::uint32_t reg(int id) const {
    std::uint32_t value = 0;
    uc_reg_read(uc, id, &value);
    return value;
  }
  void set_reg(int id, std::uint32_t value) { uc_reg_write(uc, id, &value); }
};

namespace {

void on_interrupt(uc_engine* uc, std::uint32_t number, void* user) {
  auto& e = *static_cast<Machine::Engine*>(user);
  std::uint32_t eip = e.reg(UC_X86_REG_EIP);
  // `int 0x80` leaves EIP after its two bytes; int3 after its one.
  if (number == 0x80 && eip >= kHostCode + 2 && eip - 2 < kHostCode + kHostCodeSize) {
    std::uint32_t slot_at = eip - 2 - kHostCode;
    std::uint32_t index = slot_at / kSlot;
    if (slot_at % kSlot != 0 || index == 0 || index > e.functions.size()) {
      return e.stop(FaultKind::not_a_function, "a jump into the host's code at " + hex32(eip - 2) +
                                                   ", which is no function of the host's", eip - 2);
    }
    const Machine::Engine::Function& function = e.functions[index - 1];
    std::uint32_t esp = e.reg(UC_X86_REG_ESP);
    std::uint32_t frame[1 + 8] = {};
    std::size_t words = 1 + static_cast<std::size_t>(function.arguments);
    if (uc_mem_read(uc, esp, frame, 4 * words) != UC_ERR_OK) {
      return e.stop(FaultKind::bad_access, "a call of the host's " + function.name + " with no stack to take its arguments from",
                    eip - 2);
    }
    e.in_host_function = true;
    std::uint32_t result = 0;
    try {
      result = function.call(*e.owner, {frame + 1, words - 1});
    } catch (const std::exception& error) {
      // Nothing may unwind through the emulator's own frames.
      e.in_host_function = false;
      return e.stop(FaultKind::host_bound, "the host's " + function.name + " could not answer: " + error.what(),
                    frame[0]);
    }
    e.in_host_function = false;
    if (e.fault) return;
    e.set_reg(UC_X86_REG_EAX, result);
    e.set_reg(UC_X86_REG_ESP, esp + static_cast<std::uint32_t>(4 * words));
    e.set_reg(UC_X86_REG_EIP, frame[0]);
    return;
  }
  if (number == 3 && eip == kStopAt + 1) {
    // The end of a call. (EIP is left after the int3: writing it here would
    // make the emulator go on.)
    uc_emu_stop(uc);
    return;
  }
  if (number == 3 && eip >= kHostCode + 1 && eip - 1 < kHostCode + kHostCodeSize) {
    return e.stop(FaultKind::not_a_function,
                  "a jump into the host's code at " + hex32(eip - 1) + ", which is no function of the host's", eip - 1);
  }
  if (number == 0) return e.stop(FaultKind::divide_error, "a divide error", eip);
  if (number == 6) return e.stop(FaultKind::invalid_instruction, "an invalid instruction", eip);
  if (number == 13 || number == 8) {
    return e.stop(FaultKind::invalid_instruction,
                  "a general-protection fault: an instruction only the system may run, or a segment the module may "
                  "not use",
                  eip);
  }
  e.stop(FaultKind::system_call, "interrupt " + hex32(number) + ", which the host does not serve", eip);
}

bool on_bad_memory(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user) {
  auto& e = *static_cast<Machine::Engine*>(user);
  std::uint32_t eip = e.reg(UC_X86_REG_EIP);
  if (address >= kGuardBase && address < kStackBase) {
    e.stop(FaultKind::stack_overflow, "a stack overflow (an access at " + hex32(address) + ", in the guard below the stack)",
           eip);
    return false;
  }
  const char* what = "an access";
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT:
      what = "a read";
      break;
    case UC_MEM_WRITE_UNMAPPED:
    case UC_MEM_WRITE_PROT:
      what = "a write";
      break;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
      what = "an instruction fetch";
      break;
    default:
      break;
  }
  bool protected_page = type == UC_MEM_READ_PROT || type == UC_MEM_WRITE_PROT || type == UC_MEM_FETCH_PROT;
  e.stop(FaultKind::bad_access,
         std::string(what) + " of " + std::to_string(size) + (size == 1 ? " byte at " : " bytes at ") + hex32(address) +
             (protected_page ? ", which the module may not do there" : ", where nothing is mapped"),
         type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? static_cast<std::uint32_t>(address) : eip);
  return false;
}

void on_block(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
  auto& e = *static_cast<Machine::Engine*>(user);
  ++e.blocks;
  // A mark of the host's routine: the next call begins, with its own deadline.
  if (!e.marks.empty() && address >= e.marks.front() && address <= e.marks.back()) {
    auto next = std::upper_bound(e.marks.begin(), e.marks.end(), static_cast<std::uint32_t>(address));
    std::size_t reached = static_cast<std::size_t>(next - e.marks.begin()) - 1;
    if (e.mark == e.marks.size() || reached > e.mark) {
      e.mark = reached;
      e.deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(e.seconds));
    }
  }
  if (e.blocks > e.most_blocks) {
    return e.stop(FaultKind::no_return, "no return after " + std::to_string(e.most_blocks) + " blocks of code",
                  static_cast<std::uint32_t>(address));
  }
  // The clock is read now and then: a block is a few nanoseconds.
  if ((e.blocks & 0x3FF) == 0) {
    if (stop_requested.load(std::memory_order_relaxed)) {
      return e.stop(FaultKind::stopped, "the stand-in was asked to stop", static_cast<std::uint32_t>(address));
    }
    if (std::chrono::steady_clock::now() > e.deadline) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", e.seconds);
      e.stop(FaultKind::no_return, std::string("no return within ") + seconds + " s", static_cast<std::uint32_t>(address));
    }
  }
}

void on_watched_read(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* user) {
  auto& e = *static_cast<Machine::Engine*>(user);
  if (!e.watching || address < e.watch_first || address > e.watch_last) return;
  if (e.watched.reads.size() >= kMostWatchedReads) {
    ++e.watched.reads_dropped;
    return;
  }
  e.watched.reads.push_back({static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size)});
}

void on_watched_instruction(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
  auto& e = *static_cast<Machine::Engine*>(user);
  if (e.watching && address >= e.image_low && address <= e.image_high) ++e.watched.instructions;
}

void on_system_instruction(uc_engine*, void* user) {
  auto& e = *static_cast<Machine::Engine*>(user);
  e.stop(FaultKind::system_call, "a system call instruction", e.reg(UC_X86_REG_EIP));
}

std::uint32_t on_port(uc_engine*, std::uint32_t, int, void* user) {
  auto& e = *static_cast<Machine::Engine*>(user);
  e.stop(FaultKind::system_call, "a port instruction", e.reg(UC_X86_REG_EIP));
  return 0;
}

void check(uc_err error, const char* what) {
  if (error != UC_ERR_OK) throw HostError(std::string("the emulator: ") + what + ": " + uc_strerror(error));
}

bool overlaps(std::uint64_t a, std::uint64_t a_size, std::uint64_t b, std::uint64_t b_size) {
  return a < b + b_size && b < a + a_size;
}

}  // namespace

Machine::Machine() : engine_(std::make_unique<Engine>()) {
  Engine& e = *engine_;
  e.owner = this;
  check(uc_open(UC_ARCH_X86, UC_MODE_32, &e.uc), "open");
  try {
    check(uc_mem_map(e.uc, kHostCode, kHostCodeSize, UC_PROT_READ | UC_PROT_EXEC), "map the host's code");
    check(uc_mem_map(e.uc, kHostData, kHostDataSize, UC_PROT_READ | UC_PROT_WRITE), "map the host's data");
    check(uc_mem_map(e.uc, kStackBase, kStackBytes, UC_PROT_READ | UC_PROT_WRITE), "map the stack");
    // Every byte of the host's code is int3 but the functions' entries.
    std::vector<std::uint8_t> code(kHostCodeSize, 0xCC);
    check(uc_mem_write(e.uc, kHostCode, code.data(), code.size()), "write the host's code");
    // The emulator's exit is set once: an `until` given to each start would
    // cost the translated code of the call every time.
    check(uc_ctl_exits_enable(e.uc), "exits");
    std::uint64_t exits[] = {kNeverReached};
    check(uc_ctl_set_exits(e.uc, exits, 1), "exits");
    uc_hook hook;
    check(uc_hook_add(e.uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &e, 1, 0), "hook");
    check(uc_hook_add(e.uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_bad_memory), &e, 1, 0), "hook");
    check(uc_hook_add(e.uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), &e, 1, 0), "hook");
    check(uc_hook_add(e.uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(on_system_instruction), &e, 1, 0,
                      UC_X86_INS_SYSENTER),
          "hook");
    check(uc_hook_add(e.uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(on_system_instruction), &e, 1, 0,
                      UC_X86_INS_SYSCALL),
          "hook");
    check(uc_hook_add(e.uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(on_port), &e, 1, 0, UC_X86_INS_IN), "hook");
    check(uc_hook_add(e.uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(on_port), &e, 1, 0, UC_X86_INS_OUT), "hook");
    // With the hooks in place: the switch ends at the stop's int3 too.
    enter_ring_3();
  } catch (...) {
    uc_close(e.uc);
    throw;
  }
}

Machine::~Machine() { uc_close(engine_->uc); }

namespace {
std::uint64_t descriptor(std::uint8_t access) {
  // Base 0, limit 4 GB in pages, 32-bit; the accessed bit set, so that the
  // processor never writes the table.
  constexpr std::uint64_t kFlat = 0x00CF00000000FFFFull;
  return kFlat | (std::uint64_t{access} << 40);
}
}  // namespace

// The module runs in ring 3, as a program's code does: an instruction only
// the system may run (the control and debug registers, ports, halting) is a
// general-protection fault, a finding, and changes nothing. The processor
// enters ring 3 once, by an iret from ring 0, and stays there.
void Machine::enter_ring_3() {
  Engine& e = *engine_;
  check(uc_mem_map(e.uc, kDescriptors, kPage, UC_PROT_READ), "map the descriptor table");
  const std::uint64_t table[] = {0, descriptor(0xFB), descriptor(0xF3), descriptor(0x93)};
  check(uc_mem_write(e.uc, kDescriptors, table, sizeof table), "write the descriptor table");
  uc_x86_mmr gdtr{};
  gdtr.base = kDescriptors;
  gdtr.limit = sizeof table - 1;
  check(uc_reg_write(e.uc, UC_X86_REG_GDTR, &gdtr), "load the descriptor table");
  std::uint32_t system_data = kSystemData;
  check(uc_reg_write(e.uc, UC_X86_REG_SS, &system_data), "load the system's stack segment");
  // iret; then in ring 3: mov ax, data; mov ds/es/fs/gs, ax; jmp to the stop.
  const std::uint8_t iret[] = {0xCF};
  const std::uint8_t user[] = {0x66, 0xB8, kUserData, 0x00, 0x8E, 0xD8, 0x8E, 0xC0, 0x8E, 0xE0, 0x8E, 0xE8,
                               0xB8, static_cast<std::uint8_t>(kStopAt), static_cast<std::uint8_t>(kStopAt >> 8),
                               static_cast<std::uint8_t>(kStopAt >> 16), static_cast<std::uint8_t>(kStopAt >> 24),
                               0xFF, 0xE0};
  std::uint32_t enter = host_code(iret);
  std::uint32_t in_user = host_code(user);
  const std::uint32_t frame[] = {in_user, kUserCode, 0x202, call_stack(), kUserData};
  std::uint32_t esp = call_stack() - sizeof frame;
  check(uc_mem_write(e.uc, esp, frame, sizeof frame), "write the switch's frame");
  check(uc_reg_write(e.uc, UC_X86_REG_ESP, &esp), "set the switch's stack");
  e.most_blocks = kMostBlocksPerCall;
  e.seconds = 10;
  e.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  check(uc_emu_start(e.uc, enter, kNeverReached, 0, 0), "enter ring 3");
  if (e.fault) throw HostError("the emulator did not enter ring 3: " + e.fault.detail);
  std::uint32_t cs = 0, ss = 0;
  uc_reg_read(e.uc, UC_X86_REG_CS, &cs);
  uc_reg_read(e.uc, UC_X86_REG_SS, &ss);
  if ((cs & 0xFFFF) != kUserCode || (ss & 0xFFFF) != kUserData) {
    throw HostError("the emulator did not enter ring 3");
  }
}

std::uint32_t Machine::host_function(std::string name, int arguments, HostFunction function) {
  Engine& e = *engine_;
  if (arguments < 0 || arguments > 8) throw HostError("a host function of " + std::to_string(arguments) + " arguments");
  std::uint32_t index = static_cast<std::uint32_t>(e.functions.size()) + 1;
  if (kHostCode + (index + 1) * kSlot > kHostRoutines) throw HostError("too many host functions");
  std::uint32_t address = kHostCode + index * kSlot;
  const std::uint8_t entry[2] = {0xCD, 0x80};
  check(uc_mem_write(e.uc, address, entry, sizeof entry), "write a host function");
  e.functions.push_back({std::move(name), arguments, std::move(function)});
  return address;
}

std::uint32_t Machine::host_block(std::uint32_t size) {
  Engine& e = *engine_;
  std::uint32_t at = (e.next_block + 15) & ~15u;
  if (size > kHostData + kHostDataSize - at) throw HostError("the host's data pages are full");
  e.next_block = at + size;
  std::vector<std::uint8_t> zeros(size, 0);
  write(at, zeros);
  return at;
}

std::uint32_t Machine::host_code(std::span<const std::uint8_t> code) {
  Engine& e = *engine_;
  std::uint32_t at = e.next_routine;
  if (code.size() > kNeverReached - at) throw HostError("the host's code page is full");
  check(uc_mem_write(e.uc, at, code.data(), code.size()), "write a routine of the host's");
  e.next_routine = (at + static_cast<std::uint32_t>(code.size()) + 15) & ~15u;
  return at;
}

std::uint32_t Machine::stop_address() { return kStopAt; }

std::size_t Machine::current_mark() const { return engine_->mark; }

std::uint32_t Machine::call_stack() { return kStackTop - 64 - 4; }

void Machine::read(std::uint32_t address, std::span<std::uint8_t> out) const {
  if (out.empty()) return;
  if (uc_mem_read(engine_->uc, address, out.data(), out.size()) != UC_ERR_OK) {
    throw HostError("the module's memory at " + hex32(address) + " (" + std::to_string(out.size()) +
                    " bytes) is not mapped");
  }
}

void Machine::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (uc_mem_write(engine_->uc, address, bytes.data(), bytes.size()) != UC_ERR_OK) {
    throw HostError("the module's memory at " + hex32(address) + " (" + std::to_string(bytes.size()) +
                    " bytes) is not mapped");
  }
}

std::optional<std::string> Machine::c_string(std::uint32_t address, std::size_t longest) const {
  std::string text;
  for (std::size_t i = 0; i < longest; ++i) {
    char c = 0;
    if (uc_mem_read(engine_->uc, address + static_cast<std::uint32_t>(i), &c, 1) != UC_ERR_OK) return std::nullopt;
    if (c == 0) return text;
    text.push_back(c);
  }
  return std::nullopt;
}

const MappedImage& Machine::map_image(const PeFile& file, const std::string& name, const Resolver& resolve) {
  Engine& e = *engine_;
  std::uint64_t size = page_up(file.size_of_image());
  std::uint64_t allowed =
      std::min<std::uint64_t>(kLargestImage, std::uint64_t{kImageBytesPerFileByte} * file.file_size() + (1u << 20));
  if (size == 0 || size > allowed) {
    throw LoadError("it claims " + std::to_string(file.size_of_image()) + " bytes of memory; an image of a " +
                    std::to_string(file.file_size()) + "-byte file is given at most " + std::to_string(allowed));
  }
  // The sections as the system loader takes them: in ascending order, each
  // on pages of its own, none over another, all within the image; so that
  // mapping costs at most the image's size whatever the section table says.
  struct Extent {
    const PeSection* section;
    std::uint32_t size;
  };
  constexpr std::size_t kMostSections = 96;
  if (file.sections().size() > kMostSections) {
    throw LoadError("it has " + std::to_string(file.sections().size()) + " sections; at most " +
                    std::to_string(kMostSections) + " are loaded");
  }
  std::vector<Extent> extents;
  std::uint64_t free_from = 0;
  for (const PeSection& section : file.sections()) {
    std::uint32_t extent = section.virtual_size != 0 ? section.virtual_size : section.raw_size;
    if (extent == 0) continue;
    if (section.virtual_address % kPage != 0) {
      throw LoadError("section " + section.name + " does not begin on a page of its own");
    }
    if (section.virtual_address < free_from) {
      throw LoadError("section " + section.name + " lies over the one before it, or before it");
    }
    if (std::uint64_t{section.virtual_address} + extent > size) {
      throw LoadError("section " + section.name + " lies past the image's size");
    }
    free_from = page_up(std::uint64_t{section.virtual_address} + extent);
    extents.push_back({&section, extent});
  }
  auto free_at = [&](std::uint64_t base) {
    if (base < kLowestImage || base + size > kHostFirst || base % 0x10000 != 0) return false;
    for (const MappedImage& image : images_) {
      if (overlaps(base, size, image.base, image.size)) return false;
    }
    return true;
  };
  std::uint64_t base = file.image_base();
  if (!free_at(base)) {
    if (file.relocations_stripped()) {
      throw LoadError("it cannot be moved from its base " + hex32(file.image_base()) + ", which is taken");
    }
    base = 0;
    for (std::uint64_t candidate = 0x10000000; candidate + size <= kHostFirst; candidate += 0x10000) {
      if (free_at(candidate)) {
        base = candidate;
        break;
      }
    }
    if (base == 0) throw LoadError(std::string("no room in the address space for it"));
  }
  const auto at = static_cast<std::uint32_t>(base);

  // The image as the system loader lays it out, fixed up before it is mapped.
  std::vector<std::uint8_t> image(size, 0);
  std::uint32_t headers = std::min<std::uint32_t>(file.size_of_headers(), static_cast<std::uint32_t>(size));
  file.read_image(0, {image.data(), std::min<std::size_t>(headers, kPage)});
  for (const Extent& extent : extents) {
    const PeSection& section = *extent.section;
    if (!file.read_image(section.virtual_address, {image.data() + section.virtual_address, extent.size})) {
      throw LoadError("section " + section.name + " cannot be read");
    }
  }
  std::uint32_t delta = at - static_cast<std::uint32_t>(file.image_base());
  if (delta != 0) {
    for (const PeRelocation& relocation : file.relocations()) {
      if (relocation.type != 3) {
        throw LoadError("a base relocation of type " + std::to_string(relocation.type) +
                        ", which a 32-bit image does not use");
      }
      if (std::uint64_t{relocation.rva} + 4 > size) throw LoadError("a base relocation lies past the image");
      std::uint32_t word;
      std::memcpy(&word, image.data() + relocation.rva, 4);
      word += delta;
      std::memcpy(image.data() + relocation.rva, &word, 4);
    }
  }
  for (const PeImport& import : file.imports()) {
    std::optional<std::uint32_t> function = resolve(import);
    if (!function) {
      throw LoadError("it imports " + import.function + " from " + import.library +
                      ", which the host does not give a module");
    }
    if (std::uint64_t{import.slot_rva} + 4 > size) throw LoadError("an import slot lies past the image");
    std::memcpy(image.data() + import.slot_rva, &*function, 4);
  }

  check(uc_mem_map(e.uc, at, size, UC_PROT_READ), "map an image");
  uc_mem_write(e.uc, at, image.data(), image.size());
  // Protections per page: what the sections on it allow together.
  MappedImage mapped{.name = name, .base = at, .size = static_cast<std::uint32_t>(size),
                     .entry = file.entry_point() ? at + file.entry_point() : 0, .writable = {}};
  std::map<std::uint32_t, std::uint32_t> protection;  // page -> unicorn protection
  for (const Extent& sized : extents) {
    const PeSection& section = *sized.section;
    const std::uint32_t extent = sized.size;
    std::uint32_t prot = 0;
    if (section.characteristics & 0x40000000) prot |= UC_PROT_READ;
    if (section.characteristics & 0x80000000) prot |= UC_PROT_WRITE | UC_PROT_READ;
    if (section.characteristics & 0x20000000) prot |= UC_PROT_EXEC | UC_PROT_READ;
    if (section.characteristics & 0x80000000) mapped.writable.emplace_back(at + section.virtual_address, extent);
    for (std::uint64_t page = page_down(section.virtual_address); page < section.virtual_address + std::uint64_t{extent};
         page += kPage) {
      protection[static_cast<std::uint32_t>(page)] |= prot;
    }
  }
  // One protection call for each run of pages that share one.
  for (auto run = protection.begin(); run != protection.end();) {
    auto end = std::next(run);
    std::uint32_t pages = 1;
    while (end != protection.end() && end->first == run->first + pages * kPage && end->second == run->second) {
      ++end;
      ++pages;
    }
    check(uc_mem_protect(e.uc, at + run->first, pages * kPage, run->second ? run->second : static_cast<std::uint32_t>(UC_PROT_NONE)),
          "protect an image's pages");
    run = end;
  }
  images_.push_back(std::move(mapped));
  return images_.back();
}

std::uint32_t Machine::export_address(const PeFile& file, std::uint32_t base, const std::string& name) {
  for (const PeExport& e : file.exports()) {
    if (e.name == name && e.forwarder.empty() && e.rva < file.size_of_image()) return base + e.rva;
  }
  return 0;
}

CallOutcome Machine::call(std::uint32_t function, std::span<const std::uint32_t> arguments, bool float_result,
                          const CallSetup& setup) {
  Engine& e = *engine_;
  if (e.in_host_function) throw HostError("a call into the module from within one of its calls of the host");
  CallOutcome outcome;
  // The frame: the return address, then the arguments.
  constexpr std::size_t kMostArguments = 8;
  if (arguments.size() > kMostArguments) throw HostError("a call of more than 8 arguments");
  std::uint32_t frame[1 + kMostArguments];
  frame[0] = kStopAt;
  std::copy(arguments.begin(), arguments.end(), frame + 1);
  std::size_t words = 1 + arguments.size();
  std::uint32_t esp = kStackTop - 64 - static_cast<std::uint32_t>(4 * words);
  static_assert(kStackTop - 64 - 4 == kStackTop - 68, "call_stack(): a call of no arguments");
  check(uc_mem_write(e.uc, esp, frame, 4 * words), "write the call's frame");
  // Interrupts on and direction up, as a call gets them; a clean x87 stack
  // in the mode asked for, and SSE's mode likewise.
  // The data segments as a call finds them, whatever the last one left.
  std::uint32_t values[] = {esp, 0x202, 0, 0xFFFF, setup.fpu_control, setup.mxcsr,
                            kUserData, kUserData, kUserData, kUserData, kUserData};
  int ids[] = {UC_X86_REG_ESP, UC_X86_REG_EFLAGS, UC_X86_REG_FPSW, UC_X86_REG_FPTAG, UC_X86_REG_FPCW,
               UC_X86_REG_MXCSR, UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS};
  void* pointers[std::size(values)];
  for (std::size_t i = 0; i < std::size(values); ++i) pointers[i] = &values[i];
  check(uc_reg_write_batch(e.uc, ids, pointers, static_cast<int>(std::size(values))), "set up the call");

  e.fault = {};
  e.blocks = 0;
  e.most_blocks = setup.most_blocks;
  e.seconds = setup.seconds;
  e.marks = setup.marks;
  e.mark = setup.marks.size();
  e.deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(setup.seconds));
  uc_err error = uc_emu_start(e.uc, function, kNeverReached, 0, 0);
  std::uint32_t after[5] = {};
  int after_ids[] = {UC_X86_REG_EIP, UC_X86_REG_EAX, UC_X86_REG_FPCW, UC_X86_REG_MXCSR, UC_X86_REG_FPSW};
  void* after_pointers[std::size(after)];
  for (std::size_t i = 0; i < std::size(after); ++i) after_pointers[i] = &after[i];
  uc_reg_read_batch(e.uc, after_ids, after_pointers, static_cast<int>(std::size(after)));
  // A call that ended at the stop's int3 stopped where it returned.
  std::uint32_t eip = after[0] == kStopAt + 1 ? kStopAt : after[0];
  if (!e.fault) {
    if (error == UC_ERR_INSN_INVALID) {
      e.fault = {.kind = FaultKind::invalid_instruction, .detail = "an invalid instruction", .pc = eip};
    } else if (error != UC_ERR_OK) {
      e.fault = {.kind = FaultKind::bad_access, .detail = std::string("the emulator stopped: ") + uc_strerror(error),
                 .pc = eip};
    } else if (eip != kStopAt) {
      e.fault = {.kind = FaultKind::invalid_instruction, .detail = "an instruction that halts the processor", .pc = eip};
    } else if (!e.marks.empty() && e.mark != e.marks.size() - 1) {
      // Where the calls return, but not from the routine's end: a jump there.
      e.fault = {.kind = FaultKind::not_a_function,
                 .detail = "a jump to where the host's calls return, from within a call", .pc = eip};
    } else if (e.marks.empty()) {
      std::uint32_t returned_esp = 0;
      uc_reg_read(e.uc, UC_X86_REG_ESP, &returned_esp);
      std::uint32_t expected = esp + 4 + 4 * static_cast<std::uint32_t>(setup.arguments_popped);
      if (returned_esp != expected) {
        e.fault = {.kind = FaultKind::not_a_function,
                   .detail = returned_esp == esp + 4 ? "a return that left the host's arguments on the stack (not the host's calling convention)"
                                                     : "a jump to where the host's calls return, with the stack off by " +
                                                           std::to_string(static_cast<std::int64_t>(returned_esp) -
                                                                          static_cast<std::int64_t>(expected)) +
                                                           " bytes",
                   .pc = eip};
      }
    }
  }
  outcome.mark = e.mark;
  e.marks = {};
  outcome.fault = e.fault;
  outcome.eax = after[1];
  outcome.fpu_control = static_cast<std::uint16_t>(after[2]);
  outcome.mxcsr = after[3];
  if (float_result && !outcome.fault) outcome.st0 = stored_st0(after[4], outcome.fpu_control);
  return outcome;
}

// ST(0) as the caller stores it, `fstp qword`: rounded to a double in the
// x87 rounding mode the call left; an empty stack (nothing pushed) gives the
// x87's indefinite NaN, as the store of an empty register does.
double Machine::stored_st0(std::uint32_t status, std::uint16_t control) const {
  unsigned top = (status >> 11) & 7;
  if (top == 0) return std::bit_cast<double>(0xFFF8000000000000ull);
  std::uint8_t bytes[10];
  uc_reg_read(engine_->uc, UC_X86_REG_ST0, bytes);
  long double extended;
  static_assert(sizeof(long double) >= 10 && std::numeric_limits<long double>::digits == 64,
                "the x87's 80-bit format as long double");
  std::memset(&extended, 0, sizeof extended);
  std::memcpy(&extended, bytes, 10);
  const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  int was = std::fegetround();
  std::fesetround(modes[(control >> 10) & 3]);
  volatile double stored = static_cast<double>(extended);
  std::fesetround(was);
  return stored;
}

void Machine::fail_call(FaultKind kind, std::string detail) {
  Engine& e = *engine_;
  // From a host function, the fault is the module's call of it: its return address.
  std::uint32_t pc = e.reg(UC_X86_REG_EIP);
  if (e.in_host_function) {
    std::uint32_t return_address = 0;
    if (uc_mem_read(e.uc, e.reg(UC_X86_REG_ESP), &return_address, 4) == UC_ERR_OK) pc = return_address;
  }
  e.stop(kind, std::move(detail), pc);
}

void Machine::allow_watching() {
  Engine& e = *engine_;
  if (e.read_hook) return;
  // Over all memory and code: hooks added later would miss code translated
  // before them, and dropping translations costs more than the hooks do.
  check(uc_hook_add(e.uc, &e.read_hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(on_watched_read), &e, 1, 0), "hook");
  check(uc_hook_add(e.uc, &e.code_hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_watched_instruction), &e, 1, 0),
        "hook");
}

void Machine::watch(std::uint32_t first, std::uint32_t last) {
  Engine& e = *engine_;
  if (!e.read_hook) throw HostError("the machine was not made to be watched");
  e.watched = {};
  e.watch_first = first;
  e.watch_last = last;
  e.image_low = 0xFFFFFFFF;
  e.image_high = 0;
  for (const MappedImage& image : images_) {
    e.image_low = std::min(e.image_low, image.base);
    e.image_high = std::max(e.image_high, image.base + (image.size - 1));
  }
  e.watching = true;
}

Watched Machine::unwatch() {
  Engine& e = *engine_;
  e.watching = false;
  return std::move(e.watched);
}

std::string Machine::where(std::uint32_t address) const {
  for (const MappedImage& image : images_) {
    if (address >= image.base && address - image.base < image.size) return image.name + "+" + hex32(address - image.base);
  }
  if (address >= kHostCode && address - kHostCode < kHostCodeSize) return "the host's code+" + hex32(address - kHostCode);
  return hex32(address);
}

std::vector<std::uint8_t> Machine::writable_data() const {
  std::vector<std::uint8_t> bytes;
  for (const MappedImage& image : images_) {
    for (const auto& [address, size] : image.writable) {
      std::size_t at = bytes.size();
      bytes.resize(at + size);
      read(address, {bytes.data() + at, size});
    }
  }
  return bytes;
}

void Machine::request_stop() noexcept { stop_requested.store(true); }
void Machine::clear_stop() noexcept { stop_requested.store(false); }

}  // namespace gaugehost::emulate
