// Small text helpers the stand-in's readers and messages share.
#pragma once

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace gaugehost {

// "0x1f": how messages show addresses, offsets and flags.
inline std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The shortest text that reads back as the same double.
inline std::string exact_number(double value) {
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// A limit as a message states it: the shortest text of the number, with a
// plain exponent ("1e9", "0.25", "16").
inline std::string limit_text(double value) {
  std::string text = exact_number(value);
  std::size_t e = text.find('e');
  if (e == std::string::npos) return text;
  std::size_t digits = e + 1;
  if (digits < text.size() && text[digits] == '+') text.erase(digits, 1);
  if (digits < text.size() && text[digits] == '-') ++digits;
  while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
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

// The length of the UTF-8 sequence at the start of `text` (1 to 4), or 0 when
// it is not one: a stray continuation byte, an overlong form, a surrogate, a
// point past U+10FFFF or a sequence cut short.
inline int utf8_sequence_length(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length <= 1 || static_cast<std::size_t>(length) > text.size()) return length == 1 ? 1 : 0;
  std::uint32_t point = lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(k) & 0x3F);
  }
  static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kLeast[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return 0;
  return length;
}

// A message as one line of valid UTF-8: line breaks and tabs become spaces,
// other control bytes and bytes that are not UTF-8 are written \xNN, text in
// any script stays as it is; trailing spaces go.
inline std::string message_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    int length = utf8_sequence_length(text.substr(i));
    if (c == '\n' || c == '\r' || c == '\t') {
      out.push_back(' ');
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out.append(text.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
      continue;
    }
    ++i;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The value of one hex digit, either case; -1 for any other character.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with every %XX (two hex digits, either case) as the byte it
// stands for; a '%' without two hex digits after it stays as it is. Stops
// once the result is past `most` bytes, which bounds what a long input costs.
inline std::string percent_decoded(std::string_view text, std::size_t most = std::string::npos) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() <= most; ++i) {
    int high = 0, low = 0;
    if (text[i] == '%' && i + 2 < text.size() && (high = hex_digit(text[i + 1])) >= 0 &&
        (low = hex_digit(text[i + 2])) >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace gaugehost
