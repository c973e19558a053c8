// The command line: what each command accepts, its errors, the program's own
// words (help, version, unknown commands), and batch files.
#include "host/cli/command_line.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <cctype>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/base/host_error.h"
#include "host/cli/commands.h"
#include "host/run/variables.h"
#include "tests/support/test_support.h"

namespace command_line_test {
namespace {

using gaugehost::HostError;
using gaugehost::parse_run;
using gaugehost::Rounding;

// One long command line, so that the options are also shown to work together and repeated ones to
// accumulate.
TEST(RunCommandLine, ReadsEveryOption) {
  auto options = parse_run({"g.gau", "--set", "562=11000", "--set", "0x2C=-1.5e2", "--set", "oil_pressure=5000",
                            "--set", "barometric_setting=29.92", "--frames", "3", "--click",
                            "25,100", "--hold", "30,170,7", "--click", "1,2", "--rounding", "downward",
                            "--sound-library", testsupport::sound_double(), "--png", "out.png"});
  EXPECT_EQ(options.module_path, "g.gau");
  // Token 562 is set twice, once by number and once by name, and both entries stay, in the order
  // given: parsing does not merge them.
  ASSERT_EQ(options.variables.size(), 4u);
  EXPECT_EQ(options.variables[0], (std::pair<ID32, double>{562, 11000.0}));
  // 0x2C is 2 * 16 + 12 = 44, and -1.5e2 is -150: the token may be hexadecimal and the value may
  // have an exponent.
  EXPECT_EQ(options.variables[1], (std::pair<ID32, double>{44, -150.0}));
  // A variable's name, as a flight's header writes it, stands for its token.
  EXPECT_EQ(options.variables[2], (std::pair<ID32, double>{562, 5000.0}));
  EXPECT_EQ(options.variables[3], (std::pair<ID32, double>{76, 29.92}));
  EXPECT_EQ(options.frames, 3);
  // Clicks and holds keep the order in which they were given.
  ASSERT_EQ(options.presses.size(), 3u);
  EXPECT_EQ(options.presses[0].x, 25);
  // An empty `held_repeats` is what tells a click from a hold; the hold below carries its count,
  // 7.
  EXPECT_FALSE(options.presses[0].held_repeats);
  EXPECT_EQ(options.presses[1].y, 170);
  EXPECT_EQ(options.presses[1].held_repeats, 7);
  EXPECT_EQ(options.presses[2].x, 1);
  EXPECT_EQ(options.rounding, Rounding::downward);
  EXPECT_TRUE(options.sound);
  EXPECT_EQ(options.sound_library, testsupport::sound_double());
  EXPECT_EQ(options.png, "out.png");
  EXPECT_FALSE(parse_run({"g.gau", "--no-sound"}).sound);
}

TEST(RunCommandLine, DefaultsAreOneFrameToNearestWithSound) {
  auto options = parse_run({"g.gau"});
  EXPECT_EQ(options.frames, 1);
  EXPECT_EQ(options.rounding, Rounding::nearest);
  EXPECT_TRUE(options.sound);
  EXPECT_TRUE(options.presses.empty());
  // NaN is unequal even to itself, so isnan is needed here where the next line can compare
  // directly.
  EXPECT_TRUE(std::isnan(parse_run({"g.gau", "--set", "1=nan"}).variables[0].second));
  EXPECT_EQ(parse_run({"g.gau", "--set", "1=-inf"}).variables[0].second, -INFINITY);
  // A number below the smallest subnormal is 0, not an error: only overflow is a mistake.
  EXPECT_EQ(parse_run({"g.gau", "--set", "1=1e-400"}).variables[0].second, 0.0);
}

// Each malformed command line, with the one line it gets.
TEST(RunCommandLine, MalformedInputGetsItsOwnMessage) {
  // Each entry pairs the arguments after `run` with the whole message expected. Several sit just
  // past a limit: 4294967296 is 0xFFFFFFFF + 1, 100001 frames is one over the maximum, and a hold
  // count of 0 is one under the minimum. A token that is no number gets the list of variable names
  // in its message, while a number with too many digits gets the same sentence without the list.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{}, "run needs MODULE (the .gau file)"},
      {{"g.gau", "--set", "562"}, "malformed --set '562': expected TOKEN=VALUE"},
      {{"g.gau", "--set", "x=1"},
       "malformed --set 'x=1': the token must be a whole number (decimal or 0x hex) or a variable's name (" +
           gaugehost::known_variable_names() + ")"},
      {{"g.gau", "--set", "562=abc"}, "malformed --set value: 'abc'"},
      {{"g.gau", "--set", "562=1e400"}, "--set value '1e400' is too large for a double (write inf for infinity)"},
      {{"g.gau", "--set", "562=-1e400"}, "--set value '-1e400' is too large for a double (write inf for infinity)"},
      {{"g.gau", "--set", "4294967296=1"}, "--set token out of range (0 to 0xFFFFFFFF): '4294967296=1'"},
      {{"g.gau", "--set", "99999999999999999999=1"},
       "malformed --set '99999999999999999999=1': the token must be a whole number (decimal or 0x hex)"},
      {{"g.gau", "--click", "1"}, "malformed --click '1': expected X,Y"},
      {{"g.gau", "--click", "1,2,3"}, "malformed --click '1,2,3': expected X,Y"},
      {{"g.gau", "--click", "a,2"}, "--click coordinate must be a whole number from -100000 to 100000, not 'a'"},
      {{"g.gau", "--hold", "1,2"}, "malformed --hold '1,2': expected X,Y,N"},
      {{"g.gau", "--hold", "1,2,0"}, "--hold count must be a whole number from 1 to 100000, not '0'"},
      {{"g.gau", "--frames", "100001"}, "--frames must be a whole number from 0 to 100000, not '100001'"},
      {{"g.gau", "--frames", "many"}, "--frames must be a whole number from 0 to 100000, not 'many'"},
      {{"g.gau", "--frames"}, "--frames needs a value"},
      {{"g.gau", "--frames", "1", "--frames", "2"}, "--frames is given more than once"},
      {{"g.gau", "--rounding", "sideways"}, "--rounding must be nearest, upward, downward or towardzero, not 'sideways'"},
      {{"g.gau", "--colour", "red"}, "unknown option '--colour' for run (see run --help)"},
      {{"--colour", "red", "g.gau"}, "unknown option '--colour' for run (see run --help)"},
      {{"g.gau", "other.gau"}, "run takes no further argument 'other.gau'"},
      {{"g.gau", "--no-sound", "--sound-library", "x"}, "--no-sound and --sound-library exclude each other"},
      {{"g.gau", "--sound-library", "nothere"}, "--sound-library nothere: no such library where the loader looks"},
  };
  for (const auto& [arguments, message] : bad) {
    SCOPED_TRACE(message);
    try {
      parse_run(arguments);
      // Reached only if parse_run returned, which is itself the failure. An exception of another
      // type is not caught below and fails the test too.
      ADD_FAILURE() << "accepted";
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(BatchLines, SplitAtWhiteSpaceAndKeepQuotedSpaces) {
  // Each line is paired with its words. Quotes group characters but do not end a word, so a'b c'd
  // is the single word "ab cd". A pair of quotes with nothing between them still makes an empty
  // word, whereas a blank line makes none. Between double quotes a backslash before a quote or
  // another backslash yields that character alone.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"  run a.gau\t--set 1=2  ", {"run", "a.gau", "--set", "1=2"}},
      {"   ", {}},
      {"run 'sp ace/a.gau'", {"run", "sp ace/a.gau"}},
      {"run \"sp ace/a.gau\" --png \"x y.png\"", {"run", "sp ace/a.gau", "--png", "x y.png"}},
      {"run \"say \\\"hi\\\" \\\\ ok\"", {"run", "say \"hi\" \\ ok"}},
      {"run 'a\\b'", {"run", "a\\b"}},  // no escapes between single quotes
      {"run a'b c'd", {"run", "ab cd"}},
      {"run ''", {"run", ""}},
  };
  for (const auto& [line, words] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(gaugehost::split_arguments(line), words);
  }
  EXPECT_THROW(gaugehost::split_arguments("run 'a.gau"), HostError);
  // The backslash escapes the last quote, so the double quote opened before a.gau is never closed.
  EXPECT_THROW(gaugehost::split_arguments("run \"a.gau\\\""), HostError);
}

// The whole program on some arguments: its exit status and both streams.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the program inside the test process by swapping the buffers of std::cout and std::cerr, so
// only what is written through those streams is captured. The old buffers must be put back before
// the return: the string streams are local, and the global streams would otherwise point at
// destroyed buffers.
Outcome program(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
  int status = gaugehost::gaugehost_main(arguments);
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  return {status, out.str(), err.str()};
}

TEST(Program, HelpListsEveryCommandAndEachCommandHasItsOwn) {
  for (const std::vector<std::string>& asking : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
    Outcome help = program(asking);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const gaugehost::Command& command : gaugehost::commands()) {
      // The line break and two spaces before the name tie the match to an entry of the command
      // list, and the space after it keeps a name from matching as the beginning of a longer one.
      EXPECT_NE(help.out.find("\n  " + std::string(command.name) + " "), std::string::npos) << command.name;
      EXPECT_NE(help.out.find("gaugehost " + std::string(command.name)), std::string::npos) << command.name;
    }
  }
  for (const gaugehost::Command& command : gaugehost::commands()) {
    SCOPED_TRACE(command.name);
    std::string name(command.name);
    Outcome own = program({name, "--help"});
    EXPECT_EQ(own.status, 0);
    EXPECT_EQ(own.err, "");
    EXPECT_NE(own.out.find("Usage: gaugehost " + name), std::string::npos) << own.out;
    // `help NAME` and `NAME --help` must print the same text.
    EXPECT_EQ(program({"help", name}).out, own.out);
  }
}

// A command's help opens with a sentence of what it does, and every value
// says what kind it is (FILE, DIR, N, ...): CLI11's bare TEXT tells nothing.
TEST(Help, OpensWithASentenceAndNamesEveryValuesKind) {
  for (const gaugehost::Command& command : gaugehost::commands()) {
    SCOPED_TRACE(command.name);
    std::string help = program({std::string(command.name), "--help"}).out;
    std::string first = help.substr(0, help.find('\n'));
    // An assertion rather than an expectation, because front() and back() below are undefined on
    // an empty string.
    ASSERT_FALSE(first.empty());
    // The cast matters because isupper is undefined for negative values, which a plain char may
    // hold for bytes outside ASCII.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(first.front()))) << first;
    EXPECT_EQ(first.back(), '.') << first;
    EXPECT_EQ(help.find(" TEXT"), std::string::npos) << help;
  }
}

// An option's needs and exclusions are listed in the order the command
// declares the options, not in the order their objects lie in memory (which
// differs between allocators, and so between builds and runs): one order and
// its reverse, which cannot both be the order of the addresses.
TEST(Help, ListsNeedsAndExclusionsInTheOrderGiven) {
  // A bare CLI11 command whose options are given no kind of value, which is why the expected lines
  // here do contain TEXT.
  CLI::App command{"a command", "command"};
  std::string one, two, three, four;
  CLI::Option* first = command.add_option("--first", one, "one");
  CLI::Option* second = command.add_option("--second", two, "two");
  CLI::Option* third = command.add_option("--third", three, "three")->excludes(first)->excludes(second);
  CLI::Option* fourth = command.add_option("--fourth", four, "four")->needs(first)->needs(second);
  const struct {
    std::vector<const CLI::Option*> order;
    const char* third_line;
    const char* fourth_line;
  } cases[] = {
      {{first, second, third, fourth}, "--third TEXT Excludes: --first --second", "--fourth TEXT Needs: --first --second"},
      {{fourth, third, second, first}, "--third TEXT Excludes: --second --first", "--fourth TEXT Needs: --second --first"},
  };
  for (const auto& expected : cases) {
    // The same options are printed under a new formatter each round, so the order handed to it is
    // the only thing that changes between the two cases.
    command.formatter(gaugehost::formatter_in_order(expected.order));
    std::string help = command.help();
    SCOPED_TRACE(help);
    EXPECT_NE(help.find(expected.third_line), std::string::npos);
    EXPECT_NE(help.find(expected.fourth_line), std::string::npos);
  }
  // And the stand-in's own: --out, --at and --check are declared in that order.
  std::string replay = program({"replay", "--help"}).out;
  // The line break at the end pins the whole list: a further exclusion added to the option would
  // fail the match.
  EXPECT_NE(replay.find("--out FILE Excludes: --at --check\n"), std::string::npos) << replay;
  EXPECT_NE(replay.find("--at T Needs: --png Excludes: --out --check\n"), std::string::npos) << replay;
  EXPECT_NE(replay.find("--check DIR Excludes: --out --at\n"), std::string::npos) << replay;
}

TEST(Program, AnswersItsOwnWordsAndRefusesOthersInOneLine) {
  Outcome version = program({"--version"});
  EXPECT_EQ(version.status, 0);
  // KORVAN_VERSION has to be a string literal, since it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(version.out, "gaugehost " KORVAN_VERSION "\n");
  // Command names are case sensitive, so "Run" is unknown. A long word is cut in the message: 300
  // letters come back as the first 60 and three dots, which keeps the error on one short line.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{}, "gaugehost: no command given (see gaugehost --help)\n"},
      {{"frobnicate"}, "gaugehost: unknown command 'frobnicate' (see gaugehost --help)\n"},
      {{"--frobnicate"}, "gaugehost: unknown option '--frobnicate' (see gaugehost --help)\n"},
      {{"help", "frobnicate"}, "gaugehost: no command 'frobnicate' (see gaugehost --help)\n"},
      {{"Run"}, "gaugehost: unknown command 'Run' (see gaugehost --help)\n"},
      {{std::string(300, 'x')}, "gaugehost: unknown command '" + std::string(60, 'x') + "...' (see gaugehost --help)\n"},
  };
  for (const auto& [arguments, message] : bad) {
    SCOPED_TRACE(message);
    Outcome outcome = program(arguments);
    // Status 2 means the program refused the request as a whole. The message goes to the error
    // stream and standard output stays empty, so a reader of the output never meets error text
    // there.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, message);
  }
}

// Batch files: one JSON object a line whatever the line holds, and an exit
// status that says whether every line answered.
class BatchFile : public ::testing::Test {
 protected:
  // Written in binary so that \r\n and odd bytes reach the program unchanged. The temporary stream
  // closes at the end of its statement, so the text is on disk before the program opens the file.
  Outcome batch(const std::string& text) {
    std::string path = (dir_.path() / "lines.txt").string();
    std::ofstream(path, std::ios::binary) << text;
    return program({"batch", path});
  }
  // Parsing is a check in itself: an output line that is not valid JSON throws and fails the test.
  std::vector<nlohmann::json> lines(const Outcome& outcome) {
    std::vector<nlohmann::json> parsed;
    std::istringstream stream(outcome.out);
    for (std::string line; std::getline(stream, line);) parsed.push_back(nlohmann::json::parse(line));
    return parsed;
  }
  // Each test gets its own fixture object and so its own folder, which is why the fixed name
  // lines.txt does not clash.
  testsupport::TempDir dir_;
};

TEST_F(BatchFile, SkipsCommentsAndBlankLinesAndTakesQuotedPaths) {
  std::string module = testsupport::staged_gauge("oilpress");
  std::filesystem::path spaced = dir_.path() / "sp ace";
  std::filesystem::create_directories(spaced);
  // Four lines to skip (a comment, an empty line, one of spaces, an indented comment), then two
  // commands. The \r\n endings must not leave a carriage return on the last word, and the paths
  // cover both kinds of quotes.
  Outcome outcome = batch("# a comment\n\n   \n  # another\r\ncheck '" + module + "'\r\nrun \"" + module +
                          "\" --set 562=11000 --png '" + (spaced / "oil 1.png").string() + "'\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  auto replies = lines(outcome);
  // Two replies for six lines: skipped lines print nothing, not even an empty object. The
  // assertion also guards the indexing below.
  ASSERT_EQ(replies.size(), 2u) << outcome.out;
  EXPECT_EQ(replies[0]["check"][0]["findings"], nlohmann::json::array());
  EXPECT_EQ(replies[1]["gauge"], "korvan_oilpress");
  EXPECT_TRUE(std::filesystem::exists(spaced / "oil 1.png"));
}

TEST_F(BatchFile, AFailingLineIsItsOwnErrorAndMakesTheStatusOne) {
  std::string module = testsupport::staged_gauge("oilpress");
  std::string long_path(5000, 'a');
  // Seven lines, the first six failing or unusual in different ways and the last one good, to show
  // that no line stops those after it.
  Outcome outcome = batch("run " + long_path + "\n" +             // far too long a file name
                          "run " + std::string(200000, 'b') + "\n" +  // a line past the longest
                          "frobnicate\n" +
                          "run 'open quote\n" +
                          "run --help\n" +
                          "\xff\xfe run \x01\x80\n" +  // bytes that are no UTF-8
                          "run " + module + "\n");
  // One failing line is enough for status 1, even though others succeeded. Errors of single lines
  // are replies on standard output, so the error stream stays empty.
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "");
  auto replies = lines(outcome);
  ASSERT_EQ(replies.size(), 7u) << outcome.out;
  // Compared inside EXPECT_TRUE, so a failure does not print the message with its 5000-letter
  // path.
  EXPECT_TRUE(replies[0]["error"] == "cannot read module " + long_path + ": the name is too long");
  EXPECT_EQ(replies[1]["error"], "the line is longer than 65536 characters");
  // Only the first 41 characters are compared, which leaves the rest of the message free to
  // change.
  EXPECT_EQ(replies[2]["error"].get<std::string>().substr(0, 41), "'frobnicate' is no command of a batch lin");
  EXPECT_EQ(replies[3]["error"], "a quote ' is left open");
  // Help asked for inside a batch comes back as a JSON value under "help", so the
  // one-object-a-line form holds for it too.
  EXPECT_NE(replies[4]["help"].get<std::string>().find("Usage: gaugehost run"), std::string::npos);
  // The wording is left open. What counts is that a line with invalid UTF-8 still gets a reply
  // that parses, since the JSON parser rejects such bytes in a string.
  EXPECT_TRUE(replies[5].contains("error"));
  EXPECT_EQ(replies[6]["gauge"], "korvan_oilpress");
}

// A batch that cannot be read at all gives status 2 and plain text on the error stream, unlike a
// batch that ran with failing lines, which gives 1 and JSON replies.
TEST_F(BatchFile, AFolderOrAMissingFileIsRefusedWithStatusTwo) {
  Outcome folder = program({"batch", dir_.path().string()});
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.err, "gaugehost: cannot read batch file " + dir_.path().string() + ": not a regular file\n");
  Outcome missing = program({"batch", (dir_.path() / "none").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "gaugehost: cannot read batch file " + (dir_.path() / "none").string() + ": no such file\n");
}

}  // namespace
}  // namespace command_line_test
