// Small text helpers the stand-in's readers and messages share.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

namespace gaugehost {

// "0x1f": how messages show addresses, offsets and flags.
inline std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// ASCII letters in lower case; file and section names compare without case.
inline std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace gaugehost
