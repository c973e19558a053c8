/*
 * Sets, reads and names the rounding mode of both floating-point units. Modes pass through
 * kByCode, whose index is the hardware's two-bit code, and parsing walks the same table through
 * rounding_name, so names are spelled in one place. The only state is the units' own control
 * registers.
 */
#include "host/run/rounding.h"

#include <xmmintrin.h>

#include <array>
#include <cstdint>

namespace gaugehost {
namespace {

// Both units encode the mode the same way: 0 nearest, 1 down, 2 up, 3 toward zero.
constexpr std::array<Rounding, 4> kByCode = {Rounding::nearest, Rounding::downward, Rounding::upward,
                                             Rounding::towardzero};

// Needed because Rounding counts in another order than the units: upward is 1 in the enum but code
// 2, so a plain cast would swap up and down.
unsigned code_of(Rounding mode) {
  for (unsigned code = 0; code < kByCode.size(); ++code) {
    if (kByCode[code] == mode) return code;
  }
  return 0;
}

std::uint16_t x87_control() {
  std::uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

void set_x87_control(std::uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

constexpr unsigned kX87Shift = 10;
constexpr unsigned kSseShift = 13;

}  // namespace

std::optional<Rounding> parse_rounding(std::string_view name) {
  for (Rounding mode : kByCode) {
    if (rounding_name(mode) == name) return mode;
  }
  return std::nullopt;
}

std::string_view rounding_name(Rounding mode) {
  switch (mode) {
    case Rounding::nearest:
      return "nearest";
    case Rounding::upward:
      return "upward";
    case Rounding::downward:
      return "downward";
    case Rounding::towardzero:
      return "towardzero";
  }
  return "nearest";
}

void set_rounding(Rounding mode) {
  unsigned code = code_of(mode);
  // Only the two mode bits change. For upward, code 2, a control word of 0x037F becomes 0x0B7F.
  set_x87_control(static_cast<std::uint16_t>((x87_control() & ~(3u << kX87Shift)) | (code << kX87Shift)));
  _mm_setcsr((_mm_getcsr() & ~(3u << kSseShift)) | (code << kSseShift));
}

std::string current_rounding() {
  Rounding x87 = kByCode[(x87_control() >> kX87Shift) & 3u];
  Rounding sse = kByCode[(_mm_getcsr() >> kSseShift) & 3u];
  if (x87 == sse) return std::string(rounding_name(x87));
  return "x87 " + std::string(rounding_name(x87)) + ", sse " + std::string(rounding_name(sse));
}

}  // namespace gaugehost
