// The flight file: header, rows, directives and their errors, each by its
// exact message; the row stream; values between rows and events taking over.
#include <gtest/gtest.h>

#include <sstream>

#include "host/replay/flight_file.h"
#include "host/replay/flight_track.h"
#include "tests/support/test_support.h"

namespace flight_file_test {
namespace {

using gaugehost::FlightError;
using gaugehost::FlightOutline;
using gaugehost::FlightRows;
using gaugehost::FlightTrack;

// Feeds flight files from strings through the two passes that read them, and checks what each
// yields. The outline pass reads the whole text for columns, directives, bounds and time span, and
// throws a FlightError at the first fault. The row pass reads the text again with that outline,
// and a track on top of it gives values at a moment, blending rows and letting events take
// variables over. Both passes need the same text, apart from the one test that changes it between
// them on purpose.
FlightOutline outline_of(const std::string& text) {
  std::istringstream in(text);
  return gaugehost::read_flight_outline(in, "f.csv");
}

// Catches FlightError alone, so an exception of another type fails the test instead of passing for
// a message. The marker text for no error cannot match an expected message, as those begin with
// the file's name.
std::string error_of(const std::string& text) {
  try {
    outline_of(text);
  } catch (const FlightError& e) {
    return e.what();
  }
  return "(no error)";
}

// The stream starts from the top of the text again, header and directives included, and the rows
// own it. The outline should come from the same text, because it tells the rows which columns to
// expect.
FlightRows rows_of(const std::string& text, const FlightOutline& outline) {
  return FlightRows(std::make_unique<std::istringstream>(text), outline);
}

// Used for the malformed files and for the bounds alike; the message is compared whole, including
// its hint on what to write.
struct BadFile {
  const char* name;
  std::string text;
  std::string message;
};

TEST(FlightFile, EachMalformedFileGetsOneLineWithItsPlace) {
  // Places are line and column from 1. A row short of cells is placed just past its end, so "0,1"
  // gives 4, and a row with too many at the separator before the first extra cell, which is also 4
  // in "0,1,2". The hint follows the file's separator: with commas it warns of decimal commas,
  // with semicolons it does not. One trailing separator in a header is allowed, so "time;74;;"
  // fails at its second. The bytes C0 AF spell a slash in two bytes where one is enough, which
  // UTF-8 forbids.
  const BadFile cases[] = {
      // Header.
      {"empty_file", "", "f.csv:1:1: the file ends before its header (time,...)"},
      {"only_comments", "# nothing\n\n", "f.csv:3:1: the file ends before its header (time,...)"},
      {"header_without_time", "altitude,time\n0,0\n", "f.csv:1:1: the header must begin with a time column ('time'), "
       "not 'altitude'; write the times in the first column"},
      {"header_of_another_separator", "time|altitude|airspeed\n0|0|0\n", "f.csv:1:1: the header must begin with a "
       "time column ('time'), not 'time|altitude|airspeed'; separate the cells with commas, semicolons or tabs"},
      {"header_quoted_whole", "\"time;altitude\"\n0\n", "f.csv:1:1: the header must begin with a time column ('time'), "
       "not 'time;altitude'; separate the cells with commas, semicolons or tabs"},
      {"header_of_an_empty_first_cell", "\ttime\taltitude\n0\t0\t0\n", "f.csv:1:1: the header must begin with a time "
       "column ('time'), not an empty cell; write the times in the first column"},
      {"header_time_in_a_word", "timestamp;altitude\n0;0\n", "f.csv:1:1: the header must begin with a time column "
       "('time'), not 'timestamp'; write the times in the first column"},
      {"unknown_name_quoted", "\"Time\";\"Airspeeed\"\n", "f.csv:1:8: unknown variable 'Airspeeed' (a token, or one of " +
                                                         testsupport::known_variable_names() + ")"},
      {"name_twice_in_two_cases", "time;Altitude;ALTITUDE\n", "f.csv:1:15: column 'ALTITUDE' is token 74 again (column 2)"},
      {"two_trailing_separators", "time;74;;\n0;1;;\n", "f.csv:1:9: an empty column name"},
      {"separator_line_of_a_pipe", "sep=|\ntime|74\n0|1\n", "f.csv:1:5: the separator line names '|'; write sep=, "
       "or sep=; or sep= and a tab"},
      {"separator_line_naming_none", "sep=\ntime;74\n", "f.csv:1:5: the separator line names no separator; write "
       "sep=, or sep=; or sep= and a tab"},
      // Only a first line names the separator; elsewhere it is a header that is not one.
      {"separator_line_late", "# made by hand\nsep=;\ntime;74\n", "f.csv:2:1: the header must begin with a time "
       "column ('time'), not 'sep='; write the times in the first column"},
      {"unknown_name", "time,altitude,airspeeed\n", "f.csv:1:15: unknown variable 'airspeeed' (a token, or one of " +
                                                       testsupport::known_variable_names() + ")"},
      {"token_zero", "time,0\n", "f.csv:1:6: token 0 names no variable"},
      {"token_too_large", "time,4294967296\n", "f.csv:1:6: bad token '4294967296' (1 to 4294967295)"},
      {"token_with_junk", "time,74x\n", "f.csv:1:6: bad token '74x' (1 to 4294967295)"},
      {"empty_column_name", "time,74,,61\n", "f.csv:1:9: an empty column name"},
      {"name_and_token_twice", "time, altitude, 74\n", "f.csv:1:17: column '74' is token 74 again (column 2)"},
      {"header_only", "time,74\n", "f.csv:2:1: the file has no rows under its header"},
      // Rows.
      {"decreasing_time", "time,74\n0,1\n2,1\n1.5,1\n", "f.csv:4:1: time 1.5 is before the previous row's 2"},
      {"negative_time", "time,74\n-1,0\n", "f.csv:2:1: time -1 is negative"},
      {"missing_time", "time,74\n0,1\n ,2\n", "f.csv:3:2: the time is missing"},
      {"bad_number", "time,74\n0,1\n1,12o\n", "f.csv:3:3: bad value '12o' (a decimal number)"},
      {"not_a_number", "time,74\n0,nan\n", "f.csv:2:3: bad value 'nan' (a decimal number)"},
      {"infinity", "time,74\n0,inf\n", "f.csv:2:3: bad value 'inf' (a decimal number)"},
      {"hex_value", "time,74\n0,0x10\n", "f.csv:2:3: bad value '0x10' (a decimal number)"},
      {"two_signs", "time,74\n0,+-1\n", "f.csv:2:3: bad value '+-1' (a decimal number)"},
      {"two_pluses", "time,74\n0,++1\n", "f.csv:2:3: bad value '++1' (a decimal number)"},
      {"number_too_large", "time,74\n0,1e999\n", "f.csv:2:3: value '1e999' is out of range"},
      {"bad_time", "time,74\n0:30,1\n", "f.csv:2:1: bad time '0:30' (a decimal number)"},
      {"too_many_cells", "time,74\n0,1,2\n", "f.csv:2:4: a row of 3 cells under a header of 2; write one cell per "
       "column (a decimal comma, as in 29,92, needs ';' between the cells)"},
      {"too_many_cells_of_semicolons", "time;74\n0;1;2\n", "f.csv:2:4: a row of 3 cells under a header of 2; write "
       "one cell per column (an empty cell keeps the value before it)"},
      {"too_few_cells", "time,74,61\n0,1\n", "f.csv:2:4: a row of 2 cells under a header of 3; write one cell per "
       "column (an empty cell keeps the value before it)"},
      {"too_few_tabs", "time\t74\t61\n0\t1\n", "f.csv:2:4: a row of 2 cells under a header of 3; write one cell per "
       "column (an empty cell keeps the value before it)"},
      // Quotes, as spreadsheets write them.
      {"unclosed_quote", "time,74\n0,\"5\n", "f.csv:2:3: a quoted cell without its closing quote; end the cell with "
       "'\"' on the same line"},
      {"text_after_a_quote", "time,74\n0,\"5\"x\n", "f.csv:2:6: text after a quoted cell's closing quote; write a "
       "quote inside a quoted cell as two (\"\")"},
      {"doubled_quote_is_one", "time,74\n0,\"1\"\"5\"\n", "f.csv:2:3: bad value '1\"5' (a decimal number)"},
      {"separator_inside_quotes", "time,74\n0,\"1,5\"\n", "f.csv:2:3: bad value '1,5' (a decimal number: with ',' "
       "between the cells, write 29.92, not 29,92)"},
      {"thousands_separator", "time;74\n0;1,250.5\n", "f.csv:2:3: bad value '1,250.5' (a decimal number, without a "
       "thousands separator)"},
      {"two_decimal_commas", "time\t74\n0\t1,2,5\n", "f.csv:2:3: bad value '1,2,5' (a decimal number, without a "
       "thousands separator)"},
      {"decimal_comma_time", "time;74\n0,5;1\n0,25;1\n", "f.csv:3:1: time 0,25 is before the previous row's 0,5"},
      {"not_utf8", "# title: caf\xE9 ok\ntime,74\n0,1\n", "f.csv:1:13: not UTF-8 text"},
      {"overlong_utf8", "time,74\n0,1 \xC0\xAF\n", "f.csv:2:5: not UTF-8 text"},
      {"line_too_long", "time,74\n0," + std::string(70000, '1') + "\n", "f.csv:2:1: line longer than 65536 bytes"},
      // Directives.
      {"unknown_directive", "# makrer: 1 x\ntime,74\n0,1\n",
       "f.csv:1:3: unknown directive 'makrer' (title, step, marker, click or hold)"},
      {"second_title", "# title: a\n#title: b\ntime,74\n0,1\n", "f.csv:2:2: a second title (the first is on line 1)"},
      {"step_of_unknown_column", "time,74\n# step: 61\n0,1\n", "f.csv:2:9: '61' is not a column of the header"},
      {"step_of_time", "# step: time\ntime,74\n0,1\n", "f.csv:1:9: time cannot step"},
      {"step_without_columns", "# step:\ntime,74\n0,1\n", "f.csv:1:8: missing the columns that step"},
      {"marker_without_label", "# marker: 4\ntime,74\n0,1\n", "f.csv:1:12: missing the marker's label"},
      {"marker_bad_time", "# marker: soon Flaps\ntime,74\n0,1\n", "f.csv:1:11: bad time 'soon' (seconds, 0 or more)"},
      {"marker_negative_time", "# marker: -2 Flaps\ntime,74\n0,1\n", "f.csv:1:11: bad time '-2' (seconds, 0 or more)"},
      {"click_without_point", "# click: 1 korvan_flaps\ntime,74\n0,1\n",
       "f.csv:1:24: missing the point X,Y in the gauge's pixels"},
      {"click_bad_point", "# click: 1 korvan_flaps 25;100\ntime,74\n0,1\n", "f.csv:1:25: bad point '25;100' (X,Y)"},
      {"click_bad_y", "# click: 1 korvan_flaps 25,1e2\ntime,74\n0,1\n", "f.csv:1:28: bad y '1e2' (-100000 to 100000)"},
      {"click_far_outside", "# click: 1 korvan_flaps 25,100001\ntime,74\n0,1\n",
       "f.csv:1:28: bad y '100001' (-100000 to 100000)"},
      {"click_extra_word", "# click: 1 korvan_flaps 25,100 twice\ntime,74\n0,1\n", "f.csv:1:32: unexpected 'twice'"},
      {"hold_without_length", "# hold: 1 korvan_altimeter 36,175\ntime,74\n0,1\n",
       "f.csv:1:34: missing 'for SECONDS' or 'times N'"},
      {"hold_unknown_word", "# hold: 1 korvan_altimeter 36,175 during 2\ntime,74\n0,1\n",
       "f.csv:1:35: expected 'for SECONDS' or 'times N', not 'during'"},
      {"hold_zero_seconds", "# hold: 1 korvan_altimeter 36,175 for 0\ntime,74\n0,1\n",
       "f.csv:1:39: bad duration '0' (seconds, above 0 up to 3600)"},
      {"hold_zero_times", "# hold: 1 korvan_altimeter 36,175 times 0\ntime,74\n0,1\n",
       "f.csv:1:41: bad repeat count '0' (1 to 100000)"},
  };
  for (const BadFile& bad : cases) {
    SCOPED_TRACE(bad.name);
    EXPECT_EQ(error_of(bad.text), bad.message);
  }
}

std::string repeated(const std::string& line, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += line;
  return text;
}

// What a file may hold is bounded, each bound by its exact message, and a
// file just within every bound is read.
TEST(FlightFile, BoundsOnPressesMarkersAndSteps) {
  const std::string hold = "# hold: 0 korvan_altimeter 30,170 times 10000\n";
  const std::string rows = "time,altitude\n0,1\n";
  std::string steps;
  // Separators alternate between space and comma, as both may stand between step columns. Each
  // piece is 9 characters long, so the word numbered 1025 begins at 7 + 1024 * 9 + 2 = 9225, after
  // the 7 characters of "# step:" and its own separator.
  for (int i = 0; i < 1025; ++i) steps += i % 2 ? ",altitude" : " altitude";
  // The longer inputs, 200 holds and a million markers, must fail at the same line as the shortest
  // input over the bound, which shows that reading stops there instead of gathering the rest
  // first.
  const std::vector<BadFile> cases = {
      {"press_runs", repeated(hold, 10) + "# click: 1 korvan_flaps 25,100\n" + rows,
       "f.csv:11:3: more than 100000 press runs in all (each click, and each run of a held button)"},
      {"press_runs_of_many_holds", repeated(hold, 200) + rows,
       "f.csv:11:3: more than 100000 press runs in all (each click, and each run of a held button)"},
      {"markers", repeated("# marker: 1 x\n", 1001) + rows, "f.csv:1001:3: more than 1000 markers"},
      {"million_markers", repeated("# marker: 1 Flaps\n", 1000000) + rows, "f.csv:1001:3: more than 1000 markers"},
      {"long_label", "# marker: 1 " + std::string(201, 'x') + "\n" + rows,
       "f.csv:1:13: a label longer than 200 characters"},
      // The 1025th word, 9 characters each after "# step:".
      {"step_words", "# step:" + steps + "\n" + rows, "f.csv:1:9225: more than 1024 columns that step in all"},
      {"step_words_over_lines", repeated("# step: altitude\n", 1025) + rows,
       "f.csv:1025:9: more than 1024 columns that step in all"},
  };
  for (const BadFile& bad : cases) {
    SCOPED_TRACE(bad.name);
    EXPECT_EQ(error_of(bad.text), bad.message);
  }
  std::string label;
  // Two bytes to a character, so this label is accepted only if the bound of 200 counts characters
  // and not bytes.
  for (int i = 0; i < 200; ++i) label += "\xC3\xA9";  // 200 characters, 400 bytes
  // Everything sits exactly on its bound: 100000 press runs, 1000 markers, labels of 200
  // characters and 1024 step words. The substr cuts right after a whole word, since each word with
  // its separator takes 9 characters.
  FlightOutline full = outline_of(repeated(hold, 10) + repeated("# marker: 1 " + label + "\n", 1000) +
                                  "# step:" + steps.substr(0, 1024 * 9) + "\n" + rows);
  // A hold stays one press with a repeat count, however many runs it adds towards the bound.
  EXPECT_EQ(full.presses.size(), 10u);
  EXPECT_EQ(full.markers.size(), 1000u);
  EXPECT_EQ(full.markers[999].label, label);
  // Naming the same column 1024 times is no error; the repeats just count towards the bound.
  EXPECT_TRUE(full.columns[0].stepping);
}

TEST(FlightFile, AFolderOrAMissingFileIsNotAFlight) {
  // These calls take a path instead of a stream. The failure comes before any line is read, so the
  // message gives the path and a reason but no line or column.
  for (auto [path, reason] : {std::pair{".", "not a regular file"}, std::pair{"no-such-flight.csv", "no such file"}}) {
    try {
      gaugehost::read_flight_outline(path);
      ADD_FAILURE() << path << ": no error";
    } catch (const gaugehost::HostError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("cannot read flight file ") + path + ": " + reason);
    }
  }
}

TEST(FlightFile, OutlineHoldsColumnsDirectivesAndTimeSpan) {
  FlightOutline outline = outline_of(
      "\xEF\xBB\xBF# title:  Circuit, with flaps \r\n"
      "# A free comment: not a directive\n"
      "# marker: 42.0 Flaps up\n"
      "# step: flap_lever, 63\n"
      "# hold: 30 korvan_altimeter 36,175 for 2.0\n"
      "#click: 12.5 korvan_flaps 25,100\n"
      "# marker: 3   Take-off   roll \n"
      "time , altitude,328, 0x3F ,22\r\n"
      "\n"
      "0,250,8191,44800,\n"
      "  # comment between rows\n"
      "1.5,,,,10\n"
      "1.5,300,,,\n"
      "# hold: 1 korvan_radcomp 30,175 times 3\n"
      "180,260,0,44800,12\n");
  EXPECT_EQ(outline.title, "Circuit, with flaps");
  ASSERT_EQ(outline.columns.size(), 4u);
  EXPECT_EQ(outline.columns[0].token, 74u);
  EXPECT_EQ(outline.columns[0].heading, "altitude");
  EXPECT_EQ(outline.columns[1].token, 328u);
  EXPECT_EQ(outline.columns[2].token, 63u);
  EXPECT_EQ(outline.columns[3].token, 22u);
  EXPECT_FALSE(outline.columns[0].stepping);
  EXPECT_TRUE(outline.columns[1].stepping);  // by its readable name
  EXPECT_TRUE(outline.columns[2].stepping);  // by its token, written in hex in the header
  EXPECT_FALSE(outline.columns[3].stepping);
  // The blank line, the comment and the hold between the rows are not rows. The two rows at 1.5
  // are both counted, because equal times are allowed where decreasing ones are not.
  EXPECT_EQ(outline.rows, 4);
  EXPECT_EQ(outline.first_time, 0.0);
  EXPECT_EQ(outline.last_time, 180.0);

  // Markers and presses in order of time, wherever they stand in the file.
  ASSERT_EQ(outline.markers.size(), 2u);
  EXPECT_EQ(outline.markers[0].time, 3.0);
  // Spaces around the label are trimmed, those inside it are kept.
  EXPECT_EQ(outline.markers[0].label, "Take-off   roll");
  EXPECT_EQ(outline.markers[1].label, "Flaps up");
  EXPECT_EQ(outline.markers[1].place.line, 3);
  ASSERT_EQ(outline.presses.size(), 3u);
  // This hold is the last directive in the file but the earliest in time, so it shows that presses
  // are sorted and do not keep the file's order.
  EXPECT_EQ(outline.presses[0].time, 1.0);
  EXPECT_EQ(outline.presses[0].gauge, "korvan_radcomp");
  EXPECT_EQ(outline.presses[0].held_repeats, 3);
  EXPECT_EQ(outline.presses[1].time, 12.5);
  EXPECT_EQ(outline.presses[1].gauge, "korvan_flaps");
  EXPECT_EQ(outline.presses[1].x, 25);
  EXPECT_EQ(outline.presses[1].y, 100);
  // An empty optional marks a plain click, which keeps it apart from a hold, whose count is at
  // least 1.
  EXPECT_EQ(outline.presses[1].held_repeats, std::nullopt);
  EXPECT_EQ(outline.presses[1].place.line, 6);
  // The place of a press is its time and not the '#': in "#click: 12.5" the time begins at column
  // 9.
  EXPECT_EQ(outline.presses[1].place.column, 9);
  EXPECT_EQ(outline.presses[2].held_repeats, 20);  // 2 s at ten repeats a second
}

// What spreadsheets export reads as the plain file does: the separator is
// the header's (commas, semicolons or tabs), cells may be quoted, names and
// `time` are in any case, a trailing separator is no column, semicolon and tab
// files may write decimal commas, and rows of empty cells are no rows.
TEST(FlightFile, SpreadsheetExportsRead) {
  // Values and written flags run parallel, one for each column after the time. A cell left empty
  // has its flag false and the value carried from before, or 0 if there was none.
  struct Row {
    double time;
    std::vector<double> values;
    std::vector<bool> written;
  };
  // With semicolons or tabs a comma inside a cell is the decimal mark, so 29,92 reads as 29.92 and
  // -1,5e1 as -15, while a point still works in the same file. A row of nothing but separators,
  // such as ";;;", is left out of the count. A file with a single column of times has no tokens
  // but still has rows.
  const struct {
    const char* name;
    std::string text;
    std::vector<ID32> tokens;
    std::vector<Row> rows;
  } cases[] = {
      {"semicolons_with_decimal_commas",
       "\xEF\xBB\xBF\"Time\";\"Altitude\";\"Barometric_Setting\";\r\n0;250;29,92;\r\n1,5;300;29.95;\r\n;;;\r\n",
       {74, 76},
       {{0, {250, 29.92}, {true, true}}, {1.5, {300, 29.95}, {true, true}}}},
      {"tabs_with_decimal_commas", "TIME\tALTITUDE\tbarometric_setting\n0\t 250 \t29,92\n2,5\t\t-1,5e1\n",
       {74, 76},
       {{0, {250, 29.92}, {true, true}}, {2.5, {250, -15}, {false, true}}}},
      {"tabs_with_a_trailing_tab", "time\t74\t\n0\t1\t\n1\t2\n", {74}, {{0, {1}, {true}}, {1, {2}, {true}}}},
      {"quoted_commas", "\"time\",\"airspeed\",\"0x3F\"\n\"0\",\"5\",\"\"\n \"1\" , \"7.5\" ,\"12\"\n",
       {61, 63},
       {{0, {5, 0}, {true, false}}, {1, {7.5, 12}, {true, true}}}},
      {"quoted_separators_are_text", "\"time\";\"alti;tude\"\n", {}, {}},
      {"commas_with_a_trailing_comma", "time,altitude,\n0,1,\n1,2\n,,\n", {74}, {{0, {1}, {true}}, {1, {2}, {true}}}},
      {"one_column_of_times", "Time\n0\n\"1\"\n", {}, {{0, {}, {}}, {1, {}, {}}}},
      // Excel's first line names the separator, over what the header would suggest.
      {"excel_separator_line", "\xEF\xBB\xBFsep=;\r\nTime;Altitude;Barometric_Setting\r\n0;250;29,92\r\n",
       {74, 76},
       {{0, {250, 29.92}, {true, true}}}},
      // A header of one cell would be taken as comma-separated: 0,5 two cells.
      {"excel_separator_line_over_the_header", "SEP=;\ntime\n0,5\n", {}, {{0.5, {}, {}}}},
      {"excel_separator_line_of_tabs", "sep=\t\ntime\t74\n1,5\t2\n", {74}, {{1.5, {2}, {true}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Having neither tokens nor rows marks the one case that must fail. Only the start of its
    // message is compared, as the rest lists the known names.
    if (c.tokens.empty() && c.rows.empty()) {
      // A separator inside quotes is part of the name: no such variable.
      EXPECT_EQ(error_of(c.text).rfind("f.csv:1:8: unknown variable 'alti;tude'", 0), 0u) << error_of(c.text);
      continue;
    }
    FlightOutline outline = outline_of(c.text);
    std::vector<ID32> tokens;
    for (const auto& column : outline.columns) tokens.push_back(column.token);
    EXPECT_EQ(tokens, c.tokens);
    // The count from the first pass must agree with the rows the second pass is about to deliver.
    EXPECT_EQ(outline.rows, static_cast<std::int64_t>(c.rows.size()));
    FlightRows rows = rows_of(c.text, outline);
    for (const Row& expected : c.rows) {
      auto row = rows.next();
      ASSERT_TRUE(row);
      // Exact comparison works here because the same decimal, written with a comma or a point,
      // should give the same double as the literal.
      EXPECT_EQ(row->time, expected.time);
      EXPECT_EQ(row->values, expected.values);
      EXPECT_EQ(row->written, expected.written);
    }
    // The rows must end right after the expected ones, so a trailing row of empty cells may not
    // appear here either.
    EXPECT_FALSE(rows.next());
  }
}

TEST(FlightFile, StepsNameColumnsInAnyCase) {
  // Names match in the directive and in the header whatever their case, and the heading keeps the
  // header's spelling for display.
  FlightOutline outline = outline_of("# step: Flap_Lever, ALTITUDE\nTime;FLAP_LEVER;Altitude;airspeed\n0;0;0;0\n");
  ASSERT_EQ(outline.columns.size(), 3u);
  EXPECT_EQ(outline.columns[0].heading, "FLAP_LEVER");  // as the header writes it
  EXPECT_TRUE(outline.columns[0].stepping);
  EXPECT_TRUE(outline.columns[1].stepping);
  EXPECT_FALSE(outline.columns[2].stepping);
  // The time column is recognised in capitals too, so this gets the message about time and not the
  // one for an unknown column.
  EXPECT_EQ(error_of("# step: TIME\ntime;74\n0;1\n"), "f.csv:1:9: time cannot step");
}

TEST(FlightFile, HoldDurationsRoundUpToWholeRepeats) {
  // A held button repeats ten times a second and a part of a repeat counts as a whole one: 0.05 s
  // is half a repeat and gives 1, 0.31 s is 3.1 and gives 4. Whole counts must not be pushed up by
  // rounding, so 0.3 gives 3. 3600 is the longest duration accepted.
  const std::pair<const char*, int> cases[] = {{"0.05", 1}, {"0.1", 1}, {"0.3", 3}, {"0.31", 4}, {"2.5", 25}, {"3600", 36000}};
  for (const auto& [seconds, repeats] : cases) {
    SCOPED_TRACE(seconds);
    FlightOutline outline =
        outline_of(std::string("# hold: 0 korvan_altimeter 36,175 for ") + seconds + "\ntime,74\n0,1\n");
    EXPECT_EQ(outline.presses.at(0).held_repeats, repeats);
  }
}

TEST(FlightFile, RowsCarryEmptyCellsAndSayWhichWereWritten) {
  const std::string text = "time,74,61\n# marker: 1 x\n0,,5\n1,100,\n2,,\n";
  FlightOutline outline = outline_of(text);
  FlightRows rows = rows_of(text, outline);
  auto first = rows.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->values, (std::vector<double>{0, 5}));  // 0 before a column's first value
  EXPECT_EQ(first->written, (std::vector<bool>{false, true}));
  // Lines count from the top of the file, with the header and the marker included, so an error
  // found later can name its place.
  EXPECT_EQ(first->line, 3);
  auto second = rows.next();
  // The value 5 is carried from the row before. Its flag stays false, which lets a track tell a
  // carried value from one the file wrote.
  EXPECT_EQ(second->values, (std::vector<double>{100, 5}));
  EXPECT_EQ(second->written, (std::vector<bool>{true, false}));
  auto third = rows.next();
  EXPECT_EQ(third->values, (std::vector<double>{100, 5}));
  EXPECT_FALSE(rows.next());
  // Asking again after the end is allowed and still gives nothing.
  EXPECT_FALSE(rows.next());
}

// ---- Values at a moment --------------------------------------------------------------

struct TrackFixture {
  // The text is read twice, once for the outline and once for the rows that the track moves
  // through.
  explicit TrackFixture(const std::string& text) : outline(outline_of(text)), track(outline, rows_of(text, outline)) {}
  // Leaves the track standing at `t`, so a test may read other variables of the same moment with
  // value(). The tests here ask for moments in rising order.
  double at(double t, ID32 token) {
    track.advance_to(t);
    return track.value(token);
  }
  // Has to stay declared before the track: members are built in order of declaration, and the
  // track's initializer already reads the outline.
  FlightOutline outline;
  FlightTrack track;
};

TEST(FlightTrack, InterpolatesBetweenRowsStepsAndHoldsAtTheEnds) {
  // 74 changes linearly; 328 steps; rows at 4 share their time (a step).
  TrackFixture f("# step: 328\ntime,74,328\n2,100,0\n4,200,8191\n4,400,\n8,0,16383\n");
  // At 3 the altitude is halfway from 100 to 200, so 150. At 4 the second row of that time wins
  // with 400, and at 6 the line runs from 400 down to 0, giving 200. The second row at 4 leaves
  // 328 empty, so 8191 stays; as a stepping column it then holds until 8 instead of sliding
  // towards 16383.
  const struct {
    double t;
    double altitude;
    double flaps;
  } cases[] = {
      {0.0, 100, 0},          // before the first row: the first row
      {2.0, 100, 0},          // at a row
      {3.0, 150, 0},          // between rows: linear; the stepping column holds
      {3.5, 175, 0},
      {4.0, 400, 8191},       // at two rows of one time: the last of them
      {6.0, 200, 8191},       // from the later of the two
      {8.0, 0, 16383},        // at the last row
      {100.0, 0, 16383},      // after it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    // Must come before the check of 328, because this call moves the track to the moment.
    EXPECT_EQ(f.at(c.t, 74), c.altitude);
    EXPECT_EQ(f.track.value(328), c.flaps);
  }
  EXPECT_EQ(f.track.value(61), 0.0);  // a variable the file does not drive
}

// Rows at the ends of the doubles' range: between them the value stays
// within them, never an overflow's infinity or NaN.
TEST(FlightTrack, RowsFarApartInterpolateWithinThem) {
  // The difference between these two values is 2e308, more than a double can hold, so the usual a
  // + (b - a) * w would give an infinity. Weighting each end separately stays in range: halfway,
  // 0.5e308 and -0.5e308 add up to 0.
  TrackFixture f("time,74,76\n0,1e308,-1e308\n10,-1e308,1e308\n");
  for (double t : {0.0, 2.5, 5.0, 7.5, 10.0}) {
    SCOPED_TRACE(t);
    double w = t / 10;
    // Compared exactly, so the track has to use the same weighted form and not merely come close.
    // At 10 the last row's own value is expected, with no weighting at all.
    EXPECT_EQ(f.at(t, 74), t == 10.0 ? -1e308 : 1e308 * (1 - w) + -1e308 * w);
    EXPECT_EQ(f.track.value(76), t == 10.0 ? 1e308 : -1e308 * (1 - w) + 1e308 * w);
    EXPECT_TRUE(std::isfinite(f.track.value(74)));
  }
}

TEST(FlightTrack, AnEventHoldsItsVariableUntilTheFileWritesItAgain) {
  TrackFixture f("# step: 328\ntime,328,74\n0,8191,0\n10,,100\n10,,100\n20,,200\n30,16383,300\n40,,400\n");
  f.track.advance_to(5);
  // The event takes hold at the moment the track stands at, here 5, so advancing comes first.
  f.track.take_over(328, 0);      // a click: flaps up
  f.track.take_over(76, 29.95);   // a knob: a variable the file has no column for
  EXPECT_EQ(f.track.value(328), 0.0);
  // Column 328 steps, so without the event it would still show 8191 from the first row. The rows
  // at 10 and 20 pass with that cell empty, and the event's 0 must outlast them.
  EXPECT_EQ(f.at(25, 328), 0.0) << "rows that leave the cell empty do not hand it back";
  // The track already stands at 25 from the check before, halfway between 200 at 20 and 300 at 30.
  EXPECT_EQ(f.track.value(74), 250.0) << "other columns go on";
  EXPECT_EQ(f.at(30, 328), 16383.0) << "the next written cell takes it back";
  // No row can ever write token 76, since the file has no column for it, so the event's value
  // lasts to the end.
  EXPECT_EQ(f.at(40, 76), 29.95);
  auto variables = f.track.variables();
  // The two columns of the file and the one variable that came from an event, which stands after
  // them.
  ASSERT_EQ(variables.size(), 3u);
  EXPECT_EQ(variables[2], (std::pair<ID32, double>{76, 29.95}));
}

TEST(FlightTrack, AnEventAtARowsTimeOutlastsThatRow) {
  TrackFixture f("time,328\n0,0\n10,8191\n20,16383\n");
  // Moving to 10 applies that row's 8191 first, and the event then replaces it. Taken the other
  // way round, the row would wipe out the event.
  f.track.advance_to(10);
  f.track.take_over(328, 0);
  // Without the event, 15 would give 12287, halfway between 8191 and 16383. A variable that is
  // taken over does not slide towards the next row either; it holds 0 until that row is reached.
  EXPECT_EQ(f.at(15, 328), 0.0) << "the row at the event's own time came before the event";
  EXPECT_EQ(f.at(20, 328), 16383.0);
}

TEST(FlightTrack, AMalformedRowFoundWhileReplayingIsReported) {
  // The outline pass read a good file; the rows come from one changed since.
  FlightOutline outline = outline_of("time,74\n0,1\n1,2\n");
  FlightTrack track(outline, rows_of("time,74\n0,1\n1,x\n", outline));
  EXPECT_THROW(track.advance_to(2), FlightError);
}

}  // namespace
}  // namespace flight_file_test
