/*
 * Turns a list of words into a running command and its exit status, and supplies the parsing and
 * error wording that commands share. gaugehost_main answers help, version and runner calls itself;
 * otherwise it takes out the runner options, which change default_runner() before any command
 * runs, and hands the remaining words to the command it finds. Commands pass their words through
 * parse_words and the value parsers, while batch lines are first cut up by split_arguments.
 * Failures travel as exceptions: HostError for a mistake, HelpRequest for help text, OutputLost
 * for output that could not be written.
 */
#include "host/cli/command_line.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <regex>
#include <set>
#include <vector>
#include <algorithm>
#include <memory>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/run/variables.h"
#include "host/cli/commands.h"
#include "host/explain/explain.h"
#include "host/draw/render.h"
#include "host/robustness/robustness.h"
#include "host/run/runner.h"
#include "host/run/session.h"

namespace gaugehost {
namespace {

// The first few characters of a word that may be anything, for a message.
std::string shown(const std::string& text) {
  // Counted in bytes: a word of 60 is shown whole, one of 61 as its first 60 and "...".
  constexpr std::size_t kLongest = 60;
  return "'" + (text.size() > kLongest ? text.substr(0, kLongest) + "..." : text) + "'";
}

// The help of CLI11's own formatter, but for the order of the options an
// option needs or excludes.
class OrderedFormatter : public CLI::Formatter {
 public:
  // The options are held as bare pointers, so the command that owns them must outlive the
  // formatter's use.
  explicit OrderedFormatter(std::vector<const CLI::Option*> order) : order_(std::move(order)) {}
  std::string make_option_opts(const CLI::Option* option) const override {
    if (!option->get_option_text().empty()) return " " + option->get_option_text();
    std::string text;
    // A type size of 0 marks a flag, which takes no value, so its type, default and REQUIRED mark
    // are all left out.
    if (option->get_type_size() != 0) {
      if (!option->get_type_name().empty()) text += " " + get_label(option->get_type_name());
      if (!option->get_default_str().empty()) text += "=" + option->get_default_str();
      if (option->get_expected_max() == CLI::detail::expected_max_vector_size) {
        text += " ...";
      } else if (option->get_expected_min() > 1) {
        text += " x " + std::to_string(option->get_expected());
      }
      if (option->get_required()) text += " " + get_label("REQUIRED");
    }
    if (!option->get_envname().empty()) text += " (" + get_label("Env") + ":" + option->get_envname() + ")";
    return text + listed("Needs", option->get_needs()) + listed("Excludes", option->get_excludes());
  }

 private:
  std::string listed(const std::string& label, const std::set<CLI::Option*>& options) const {
    if (options.empty()) return "";
    std::vector<const CLI::Option*> sorted(options.begin(), options.end());
    // The set is ordered by pointer, so by where the options happen to lie in memory, and its
    // order could differ between runs. Sorting by position in order_ keeps the help text the same;
    // an option absent from order_ goes last.
    std::ranges::sort(sorted, {}, [&](const CLI::Option* option) { return std::ranges::find(order_, option) - order_.begin(); });
    std::string text = " " + get_label(label) + ":";
    for (const CLI::Option* option : sorted) text += " " + option->get_name();
    return text;
  }
  std::vector<const CLI::Option*> order_;
};

// CLI11's own errors, said in the stand-in's words.
std::string parse_problem(const CLI::App& command, const CLI::ParseError& error) {
  // CLI11's text may span lines, while an error message here is one line.
  std::string text = one_line(error.what());
  std::smatch match;
  // These patterns follow CLI11's own English wording: "--size: 1 required TEXT missing" becomes
  // "--size needs a value". If the wording does not match, nothing breaks, and CLI11's text is
  // returned at the end.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    static const std::regex missing(R"(^(\S+): \d+ required \S+ missing$)");
    static const std::regex repeated(R"(^(\S+): At Most \d+ required but received \d+$)");
    if (std::regex_match(text, match, missing)) return match[1].str() + " needs a value";
    if (std::regex_match(text, match, repeated)) return match[1].str() + " is given more than once";
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    // Names the first required option, in declared order, that was not given. `batch` without its
    // file gives "batch needs FILE (the file of command lines, UTF-8, one a line)". A
    // RequiredError with no such option keeps CLI11's text.
    for (const CLI::Option* option : command.get_options()) {
      if (option->get_required() && option->count() == 0) {
        std::string name = option->get_positional() ? option->get_name(true) : option->get_name() + " " +
                                                                                  option->get_type_name();
        return command.get_name() + " needs " + name + " (" + option->get_description() + ")";
      }
    }
  }
  return text;
}

}  // namespace

std::shared_ptr<CLI::Formatter> formatter_in_order(std::vector<const CLI::Option*> order) {
  return std::make_shared<OrderedFormatter>(std::move(order));
}

// Reads decimal, or hex after 0x or 0X, and the whole text must be used up: "0x1F" is 31, while
// "12a", "+5" and "" are malformed.
long long parse_integer(const std::string& text, const std::string& what) {
  long long value = 0;
  int base = 10;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // The size test leaves a bare "0x" in base 10, where reading stops at the x and the text is
  // refused as malformed.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    first += 2;
  }
  auto [end, error] = std::from_chars(first, last, value, base);
  if (error == std::errc::result_out_of_range) throw HostError(what + " " + shown(text) + " is out of range");
  if (error != std::errc() || end != last || first == last) throw HostError("malformed " + what + ": " + shown(text));
  return value;
}

double parse_number(const std::string& text, const std::string& what) {
  // strtod accepts "nan" and "inf", which are useful readings to feed a gauge;
  // a number too large for a double is a mistake, not a way to write infinity.
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so an ERANGE left by an earlier call
  // would otherwise be taken for this one's.
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size()) throw HostError("malformed " + what + ": " + shown(text));
  // ERANGE is also reported for numbers too small for a double, so the infinity test is needed:
  // 1e400 is refused, 1e-400 is accepted as zero or nearly so, and a written "inf" sets no ERANGE.
  if (errno == ERANGE && std::isinf(value)) {
    throw HostError(what + " " + shown(text) + " is too large for a double (write inf for infinity)");
  }
  return value;
}

// Decimal only, with both limits included. The comparison is made on a long long, so the narrowing
// to int at the end cannot change the value as long as the limits are ints.
int parse_count(const std::string& text, const std::string& option, int lowest, int highest) {
  std::string range = "a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest);
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest) {
    throw HostError(option + " must be " + range + ", not " + shown(text));
  }
  return static_cast<int>(value);
}

std::uint32_t background_colour(const std::string& text) {
  std::optional<std::uint32_t> colour = parse_rrggbb(text);
  if (!colour) throw HostError("malformed --background " + shown(text) + ": expected six hex digits RRGGBB");
  return *colour;
}

std::pair<ID32, double> parse_variable_setting(const std::string& text) {
  // Split at the first '='; a second one lands in the value, where parse_number refuses it.
  auto equals = text.find('=');
  if (equals == std::string::npos) throw HostError("malformed --set " + shown(text) + ": expected TOKEN=VALUE");
  long long token = 0;
  std::string name = text.substr(0, equals);
  // The name is tried as a known variable, then as a token, and last as a plain integer; the first
  // that fits wins.
  if (const KnownVariable* known = find_variable(name)) {
    token = known->token;
  } else if (std::optional<ID32> parsed = parse_token(name)) {
    token = *parsed;
  } else {
    // parse_integer's error is replaced by one that shows the whole setting. The variable names
    // are listed only when the text does not start with a digit, since someone who typed a digit
    // meant a number.
    try {
      token = parse_integer(name, "--set token");
    } catch (const HostError&) {
      bool digits = !name.empty() && name[0] >= '0' && name[0] <= '9';
      throw HostError("malformed --set " + shown(text) + ": the token must be a whole number (decimal or 0x hex)" +
                      (digits ? std::string() : " or a variable's name (" + known_variable_names() + ")"));
    }
  }
  // Checked while still a long long: cast to 32 bits, -1 would turn into 0xFFFFFFFF and
  // 0x100000000 into 0, both of which look like valid tokens.
  if (token < 0 || token > 0xFFFFFFFFll) throw HostError("--set token out of range (0 to 0xFFFFFFFF): " + shown(text));
  return {static_cast<ID32>(token), parse_number(text.substr(equals + 1), "--set value")};
}

// The caller declares its options first; their bound variables are filled when this returns.
// Extras are allowed so that CLI11 leaves unknown words in remaining(), to be reported below in
// this program's wording.
void parse_words(CLI::App& command, const std::vector<std::string>& words) {
  command.allow_extras(true);
  // CLI11 takes the words of a vector last first.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  // CallForHelp is itself a kind of ParseError, so its handler has to come first, or --help would
  // be reported as a mistake.
  try {
    command.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::vector<CLI::Option*> options = command.get_options();  // a new vector at each call
    std::vector<const CLI::Option*> declared(options.begin(), options.end());
    command.formatter(formatter_in_order(std::move(declared)));
    std::string help = command.help();
    std::string usage = "Usage: " + command.get_name();
    // CLI11 knows the command only by its own name, so "Usage: check" becomes "Usage: gaugehost
    // check". Help without that text is left as it is.
    if (auto at = help.find(usage); at != std::string::npos) help.replace(at, usage.size(), "Usage: gaugehost " + command.get_name());
    throw HelpRequest(help);
  } catch (const CLI::ParseError& e) {
    throw HostError(parse_problem(command, e));
  }
  std::vector<std::string> extras = command.remaining();
  // All extras are searched for an option before a plain word is blamed: with "a --bogus" left
  // over, the message names --bogus. A lone "-" counts as a plain argument.
  for (const std::string& extra : extras) {
    if (extra.size() > 1 && extra[0] == '-') {
      throw HostError("unknown option " + shown(extra) + " for " + command.get_name() + " (see " +
                      command.get_name() + " --help)");
    }
  }
  if (!extras.empty()) throw HostError(command.get_name() + " takes no further argument " + shown(extras.front()));
}

// Quotes may open inside a word and join what touches them: a"b c"d is the single word ab cd. A
// blank line gives an empty list, so `answer` can read words[0] only because batch_command skips
// blank lines.
std::vector<std::string> split_arguments(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has unspecified contents, so it is cleared before the next word is
      // built.
      word.clear();
      in_word = false;
      continue;
    }
    // Set before the quote is looked at, so that '' or "" yields an empty word rather than none.
    in_word = true;
    if (c != '\'' && c != '"') {
      word.push_back(c);
      continue;
    }
    std::size_t close = i + 1;
    for (; close < line.size() && line[close] != c; ++close) {
      if (c == '"' && line[close] == '\\' && close + 1 < line.size() &&
          (line[close + 1] == '"' || line[close + 1] == '\\')) {
        ++close;
      }
      word.push_back(line[close]);
    }
    if (close >= line.size()) throw HostError(std::string("a quote ") + c + " is left open");
    // Stops on the closing quote, which the loop's own step then passes over.
    i = close;
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string program_help() {
  std::string text = "gaugehost " KORVAN_VERSION ": the host stand-in for the Korvan panel's gauge modules.\n\nUsage:\n";
  for (const Command& command : commands()) text += command.usage;
  text += "\nCommands:\n";
  for (const Command& command : commands()) {
    std::string name(command.name);
    // Summaries line up at a fixed column: "check" is followed by 6 spaces. A name of 11
    // characters or more gets one space, since 11 - size is unsigned and would wrap to a huge
    // count.
    text += "  " + name + std::string(name.size() < 11 ? 11 - name.size() : 1, ' ') + std::string(command.summary) +
            "\n";
  }
  text +=
      "\nOptions before or after the command, for every command that runs modules:\n"
      "  --call-timeout SECONDS  how long each module call has before it is a hang, 0.01 to 3600 (default 2)\n"
      "  --in-process            under Windows: modules in the stand-in's own process, not each in a runner\n"
      "                          (natively they always run in the emulated engine, in this process)\n"
      "\ngaugehost COMMAND --help shows a command's options and their limits; gaugehost --version its version.\n";
  return text;
}

std::string error_text(const std::exception& error) {
  // A HostError already carries its finished message and is returned unchanged; other kinds are
  // reworded below.
  if (dynamic_cast<const HostError*>(&error) != nullptr) return error.what();
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "out of memory";
  // The library's own wording ("filesystem error: status: ...") differs
  // between platforms; the path and the reason in plain words do not.
  if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    std::string path = utf8_from_path(file->path1());
    return message_line((path.empty() ? "" : path + ": ") + reason_of(file->code()));
  }
  return message_line(error.what());
}

void check_output(std::ostream& out) {
  // Buffered text can fail only once it is pushed out, so the stream's state means little before
  // the flush.
  out.flush();
  if (!out) throw OutputLost{last_write_error()};
}

// Takes --in-process and --call-timeout SECONDS out of the words, wherever
// they stand, and makes them how modules run.
std::vector<std::string> take_runner_options(const std::vector<std::string>& arguments) {
  // Settings take effect as the words are read, so when --call-timeout is repeated the last one
  // holds.
  std::vector<std::string> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--in-process") {
      default_runner().program.reset();
    } else if (word == "--call-timeout" || word.starts_with("--call-timeout=")) {
      std::string value;
      if (word == "--call-timeout") {
        if (i + 1 >= arguments.size()) throw HostError("--call-timeout needs a number of seconds");
        value = arguments[++i];
      } else {
        value = word.substr(std::string("--call-timeout=").size());
      }
      char* end = nullptr;
      double seconds = std::strtod(value.c_str(), &end);
      // Written as a negated range so that "nan", which strtod accepts, is refused: every
      // comparison with it is false, and a test for below 0.01 or above 3600 would let it through.
      if (value.empty() || *end != '\0' || !(seconds >= 0.01 && seconds <= 3600.0)) {
        throw HostError("--call-timeout must be a number of seconds from 0.01 to 3600, not " + shown(value));
      }
      default_runner().call_timeout = seconds;
    } else {
      words.push_back(word);
    }
  }
  return words;
}

// Returns the command's own status, 0 for help and version, kStatusOutputClosed when the reader
// has gone, and 2 for any error reported here.
int gaugehost_main(const std::vector<std::string>& arguments) {
  // The files this command reads, which its output may not replace.
  CommandInputs inputs;
  try {
    if (arguments.empty()) throw HostError("no command given (see gaugehost --help)");
    const std::string& first = arguments[0];
    if (first == "--help" || first == "-h" || first == "help") {
      if (arguments.size() > 1 && first == "help") {
        const Command* command = find_command(arguments[1]);
        if (command == nullptr) throw HostError("no command " + shown(arguments[1]) + " (see gaugehost --help)");
        // `help check` runs again as `check --help`, so both give the same text; the inner call
        // handles its own errors and returns a status.
        return gaugehost_main({arguments[1], "--help"});
      }
      std::cout << program_help();
      check_output(std::cout);
      return 0;
    }
    if (first == "--version") {
      std::cout << "gaugehost " KORVAN_VERSION "\n";
      check_output(std::cout);
      return 0;
    }
    // Tested before take_runner_options, so serve_runner gets its arguments untouched; the extra
    // operations are added before it starts serving.
    if (first == kRunnerWord) {
      add_robustness_runner_ops();
      add_explain_runner_op();
      return serve_runner(arguments);
    }
    // Options of every command that loads modules: how they run.
    const std::vector<std::string> words = take_runner_options(arguments);
    // Arguments that held only runner options, such as a lone --in-process, leave nothing to run.
    if (words.empty()) throw HostError("no command given (see gaugehost --help)");
    const Command* command = find_command(words[0]);
    if (command == nullptr) {
      throw HostError((first.starts_with("-") ? "unknown option " : "unknown command ") + shown(first) +
                      " (see gaugehost --help)");
    }
    int status = 0;
    // Help asked of a command arrives as an exception but is a normal answer: it goes to standard
    // output and the status stays 0.
    try {
      status = command->run(words, std::cout);
    } catch (const HelpRequest& help) {
      std::cout << help.what();
    }
    // Comes before the return so that a command whose output was lost does not report success.
    check_output(std::cout);
    return status;
  } catch (const OutputLost& lost) {
    // A reader that stopped reading (`| head`) wants no more: stop quietly,
    // with the status of a program ended by SIGPIPE, on every platform.
    if (lost.error == EPIPE) return kStatusOutputClosed;
    // An error number of 0 means the cause is unknown, and the message then says just "write
    // error".
    std::cerr << "gaugehost: cannot write standard output: "
              << (lost.error != 0 ? reason_of(std::error_code(lost.error, std::generic_category())) : "write error")
              << '\n';
  } catch (const std::exception& e) {
    std::cerr << "gaugehost: " << error_text(e) << '\n';
  }
  return 2;
}

}  // namespace gaugehost
