// Messages are one line of valid UTF-8, whatever bytes they quote.
#include "host/base/text.h"

#include <gtest/gtest.h>

#include <string>

#include "host/base/host_error.h"

namespace text_test {
namespace {

TEST(MessageLine, KeepsTextAndEscapesWhatWouldBreakTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"sp ace/\xc3\xbc/\xe2\x9c\x88/\xf0\x9f\x9b\xa9.gau", "sp ace/\xc3\xbc/\xe2\x9c\x88/\xf0\x9f\x9b\xa9.gau"},
      {std::string("bad value '1\0'", 14), "bad value '1\\x00'"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {"two\r\nlines\tand a tab  ", "two  lines and a tab"},
      {"\xff\xfe", "\\xFF\\xFE"},
      {"\xc3", "\\xC3"},                  // cut short
      {"\xc0\xaf", "\\xC0\\xAF"},         // overlong '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"\x7f", "\\x7F"},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(gaugehost::message_line(text), line) << gaugehost::printable(text);
}

// The error itself holds the cleaned line: a NUL quoted from a file cannot cut
// what() short.
TEST(MessageLine, HostErrorHoldsTheWholeCleanedLine) {
  gaugehost::HostError error(std::string("flight.csv:2:3: bad value '1\0'\n", 31));
  EXPECT_STREQ(error.what(), "flight.csv:2:3: bad value '1\\x00'");
}

// One decoder serves the query string and the token's cookie: %XX in either
// case becomes its byte, a '%' without two hex digits stays, and a bound
// stops the work on a long input.
TEST(PercentDecoded, DecodesPairsOfHexDigitsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a%20b", "a b"},
      {"%2f%2F", "//"},
      {"%00", std::string(1, '\0')},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%G1", "%G1"},
      {"%%41", "%A"},
      {"%41%", "A%"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(gaugehost::percent_decoded(text), decoded) << text;
  EXPECT_EQ(gaugehost::percent_decoded(std::string(10000, 'x'), 3), "xxxx");
}

// Messages state their limits from the constants the checks use, as a person
// would write them.
TEST(LimitText, WritesTheShortestNumberWithAPlainExponent) {
  const std::pair<double, std::string> cases[] = {
      {1e9, "1e9"}, {0.25, "0.25"},   {16, "16"}, {1000, "1000"},
      {100000, "1e5"}, {1e-7, "1e-7"}, {-1e21, "-1e21"}, {0, "0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(gaugehost::limit_text(value), text) << text;
}

}  // namespace
}  // namespace text_test
