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

// Names and texts read from a file may hold any bytes: printable ASCII
// stays, every other byte is written \xNN, so a message quoting them is
// always one line of valid text (and valid in JSON).
inline std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace gaugehost
