// `gaugehost batch FILE`: one command line per line of a file, one JSON
// object per line, all in one process (which matters under Wine).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <fstream>
#include <limits>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/base/progress.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/run/spare_runner.h"

namespace gaugehost {
namespace {

// A command line is a few hundred characters; a longer line is read no
// further than this, and answered with an error.
constexpr std::size_t kLongestLine = 65536;

// The next line of `in`, without its line end, keeping at most kLongestLine
// + 1 characters so that an endless line cannot fill the memory. False at
// the end of the file.
bool next_line(std::istream& in, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  bool any = false;
  for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
    any = true;
    if (c == '\n') return true;
    if (line.size() < kLongestLine) {
      line.push_back(static_cast<char>(c));
    } else {
      // The rest of the line, read past in one go.
      too_long = true;
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      return true;
    }
  }
  return any;
}

// The lines of the file, for the progress bar (the last one may lack its end).
long long count_lines(const std::string& path) {
  std::ifstream in(path_from_utf8(path), std::ios::binary);
  long long lines = 0;
  char last = '\n';
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    lines += std::count(block, block + in.gcount(), '\n');
    last = block[in.gcount() - 1];
  }
  return lines + (last != '\n' ? 1 : 0);
}

std::string command_names() {
  std::string names;
  for (const Command& command : commands()) {
    if (command.batch_line == nullptr) continue;
    names += (names.empty() ? "" : ", ") + std::string(command.name);
  }
  return names;
}

// One line's answer. Whatever goes wrong on a line stays on that line.
nlohmann::ordered_json answer(const std::string& line, const std::string& batch_file, bool& failed) {
  failed = true;
  try {
    std::vector<std::string> words = split_arguments(line);
    const Command* command = find_command(words[0]);
    if (command == nullptr || command->batch_line == nullptr) {
      throw HostError("'" + (words[0].size() > 60 ? words[0].substr(0, 60) + "..." : words[0]) +
                      "' is no command of a batch line; those are " + command_names());
    }
    // Each line is a command of its own: its output may not replace its
    // inputs, nor the batch file itself.
    CommandInputs inputs;
    note_input(batch_file);
    nlohmann::ordered_json out = command->batch_line(words);
    failed = false;
    return out;
  } catch (const HelpRequest& help) {
    failed = false;
    return {{"help", help.what()}};
  } catch (const std::exception& e) {
    return {{"error", error_text(e)}};
  }
}

}  // namespace

int batch_command(const std::vector<std::string>& words, std::ostream& out) {
  CLI::App command{"Runs each line of FILE as a command line (run, sheet, check, replay, sweep, services, clickmap, "
                   "instances or cycles, without 'gaugehost') in one process, and prints one JSON object per line: "
                   "the command's answer, or {\"error\": ...} for a line that fails. Words are separated by white "
                   "space; '...' or \"...\" keep spaces in a word (in \"...\", \\\" and \\\\ stand for \" and \\). "
                   "Blank lines and lines whose first word starts with # are skipped. Exit status 0 when every "
                   "line answered, 1 when any line failed, 2 when FILE cannot be read.",
                   "batch"};
  command.allow_windows_style_options(false);
  std::string path;
  command.add_option("FILE", path, "the file of command lines, UTF-8, one a line")->required()->type_name("");
  parse_words(command, {words.begin() + 1, words.end()});

  std::string problem = unreadable_reason(path);
  if (!problem.empty()) throw HostError("cannot read batch file " + path + ": " + problem);
  std::ifstream file(path_from_utf8(path), std::ios::binary);
  // Line after line loads a module: each finds its runner started.
  keep_spare_runner();
  // The lines' own commands show no bar of their own in a batch.
  TerminalProgress bar("batch", "lines");
  ProgressCallback progress = bar.callback();
  long long lines = progress ? count_lines(path) : 0, line_number = 0;
  int status = 0;
  std::string line;
  bool too_long = false;
  bool first_line = true;
  while (next_line(file, line, too_long)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A byte-order mark, as some editors write one at the start.
    if (first_line && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    first_line = false;
    if (progress) progress(line_number++, lines);  // the lines done before this one
    std::size_t first = line.find_first_not_of(" \t\r\v\f");
    if (!too_long && (first == std::string::npos || line[first] == '#')) continue;
    nlohmann::ordered_json reply;
    bool failed = true;
    if (too_long) {
      reply = {{"error", "the line is longer than " + std::to_string(kLongestLine) + " characters"}};
    } else {
      reply = answer(line, path, failed);
    }
    if (failed) status = 1;
    // Names read from a damaged file, or the line itself, may be any bytes:
    // the JSON stays valid UTF-8.
    out << reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    // No reader, or no room: the lines after this one would be lost too.
    check_output(out);
  }
  if (file.bad()) throw HostError("cannot read batch file " + path + ": read error");
  if (progress) progress(lines, lines);
  return status;
}

}  // namespace gaugehost
