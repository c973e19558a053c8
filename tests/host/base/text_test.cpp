// Messages are one line of valid UTF-8, whatever bytes they quote.
#include "host/base/text.h"

#include <gtest/gtest.h>

#include <string>

#include "host/base/host_error.h"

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

}  // namespace
