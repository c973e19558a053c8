// Which module call is running, noted before each call so that a runner that
// crashes or hangs can say where. The note lives in memory the parent shares;
// in the parent's own process there is none and nothing is noted.
#pragma once

#include <cstdint>

namespace gaugehost {

enum class CallKind : std::int32_t { none, load, service, value, mouse, unload };

struct CallNote {
  std::uint32_t magic;
  CallKind kind;
  std::int32_t code;      // service code
  std::int32_t element;   // value callback: element in drawing order
  std::int32_t area;      // mouse action: child area in list order
  std::int32_t x, y;      // mouse action: the point
  std::int32_t rounding;  // the mode the call runs in
  double value;           // value callback: the reading's input
  // Filled by the runner's fault handler.
  std::int32_t signal;
  std::int32_t stack_overflow;
  std::uint64_t pc;
  std::uint64_t fault_address;
  // The module's image, for module + offset.
  std::uint64_t module_base;
  char module_file[64];
};

inline CallNote* current_call_note = nullptr;

inline void note_call(CallKind kind, std::int32_t code = 0) {
  if (!current_call_note) return;
  current_call_note->kind = kind;
  current_call_note->code = code;
}

}  // namespace gaugehost
