// `gaugehost replay`: a flight file replayed on the panel, as one frame
// (--at), an animation (--out) or the frames at its markers against golden
// pictures (--check).
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "host/base/files.h"
#include "host/base/progress.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/base/host_error.h"
#include "host/base/text.h"
#include "host/run/loader.h"
#include "host/run/variables.h"
#include "host/draw/png.h"
#include "host/replay/animation.h"
#include "host/replay/replay.h"

namespace gaugehost {
namespace {

// What the words asked for. `out`, `at` and `check` choose the kind of replay, and once run_replay
// has checked the words exactly one of them is set.
struct ReplayCommand {
  std::string flight;
  std::optional<std::string> map;
  ReplayPanel panel;
  std::optional<std::string> out;
  ExportOptions animation;
  std::optional<double> at;
  std::optional<std::string> png;
  std::optional<std::string> check;
  bool record = false;
  std::string diffs = "golden-diffs";
};

// Seconds of flight time: finite, 0 to kLatestFlightTime.
void check_seconds(const std::optional<double>& value, const char* option) {
  // Written as a negated range so that nan is refused too: parse_number accepts it, and both
  // comparisons are false for it. An option that was not given passes.
  if (value && !(*value >= 0 && *value <= kLatestFlightTime)) {
    char text[32];
    // %g writes at most six significant digits, so even a huge number fits the buffer: 1e300 is
    // shown as 1e+300.
    std::snprintf(text, sizeof text, "%g", *value);
    throw HostError(std::string(option) + " must be 0 to " + limit_text(kLatestFlightTime) + " seconds, not " + text);
  }
}

// One [token, value] array per variable, in the order given. Starting from array() makes an empty
// list print as [] and not as null.
nlohmann::ordered_json variables_json(const std::vector<std::pair<ID32, double>>& variables) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [token, value] : variables) list.push_back({token, written_value(token, value)});
  return list;
}

// The warnings stay out of `report`, so that they can go to standard error while the JSON remains
// a single object.
struct ReplayOutcome {
  nlohmann::ordered_json report;
  int status = 0;  // 0, or 1 when a check found differences
  std::string warning;  // which presses the panel could not take
  std::string map_warning;  // which columns the map left out
};

// Counts the presses the panel cannot take in the report; the warning that
// names them goes out once the replay has done its work, so that a replay
// that then fails says one thing only.
void note_skipped_presses(const Replay& replay, ReplayOutcome& outcome) {
  outcome.report["skipped_presses"] = replay.skipped_presses();
  outcome.warning = replay.skipped_note();
  // The columns a map left out, listed once.
  if (replay.map()) {
    // These two fields appear only when a column map was used.
    outcome.report["map"] = replay.map()->file;
    outcome.report["ignored_columns"] = replay.outline().ignored_columns;
    outcome.map_warning = ignored_columns_note(replay.outline());
  }
}

// Prints the map's warning before that of the presses and skips an empty one. The callers run it
// after run_replay has returned, so a replay that throws prints neither.
void warn(const ReplayOutcome& outcome) {
  for (const std::string* line : {&outcome.map_warning, &outcome.warning}) {
    if (!line->empty()) std::fprintf(stderr, "gaugehost: %s\n", line->c_str());
  }
}

// `progress`: the export's progress bar on standard error, when it is a terminal.
ReplayOutcome run_replay(const std::vector<std::string>& words, bool progress) {
  CLI::App command{"Drives the panel from a flight file: writes an animated WebP of it (--out), the PNG of one moment (--at), or checks the golden pictures of its markers (--check).", "replay"};
  command.allow_windows_style_options(false);
  ReplayCommand options;
  // The default is set before the option is bound to the field, and --gauges overwrites it. The
  // path is tidied as text, without looking at the disk: a program in /opt/host/bin gets
  // /opt/host/gauges.
  options.panel.gauges = utf8_from_path((path_from_utf8(program_directory()) / ".." / "gauges").lexically_normal());
  command.add_option("FLIGHT", options.flight, "the flight file, CSV")->required()->type_name("");
  command.add_option("--map", options.map, "a column map that reads another tool's CSV as a flight")->type_name("MAP");
  command.add_option("--gauges", options.panel.gauges, "the folder of .gau files (default: the stand-in's ../gauges)")
      ->type_name("DIR");
  auto* layout = command.add_option("--layout", options.panel.layout, "a panel configuration that places the gauges")
                     ->type_name("PANEL_CFG");
  command.add_option("--window", options.panel.window, "the window of --layout to draw (default Window00)")
      ->type_name("NAME")
      ->needs(layout);
  auto* out = command.add_option("--out", options.out, "the animated WebP to write")->type_name("FILE");
  // Numbers are taken as words and read here, so that every bad one, even an
  // empty one, gets the same kind of message.
  std::optional<std::string> fps, speed, from, to, at, jobs;
  command.add_option("--fps", fps, "frames per second, 1 to 60 (default 30)")->type_name("N")->needs(out);
  command.add_option("--speed", speed, "flight seconds per second, 0.01 to 1000 (default 1)")
      ->type_name("S")
      ->needs(out);
  command.add_option("--from", from, "flight time of the first frame, 0 to " + limit_text(kLatestFlightTime) + " s (default the first row's)")
      ->type_name("T")
      ->needs(out);
  command.add_option("--to", to, "flight time of the last frame, 0 to " + limit_text(kLatestFlightTime) + " s (default the last row's)")
      ->type_name("T")
      ->needs(out);
  command.add_option("--jobs", jobs, "segments of the animation encoded at once, 1 to 64 (default: one per core)")
      ->type_name("N")
      ->needs(out);
  auto* at_option =
      command.add_option("--at", at, "the flight time of one frame, 0 to " + limit_text(kLatestFlightTime) + " s")
          ->type_name("T");
  // --png needs --at and, by the next line, --at needs --png. Either one alone is refused by the
  // parser, which is why *options.png can be read below without a test.
  auto* png = command.add_option("--png", options.png, "the PNG of the frame --at")->type_name("FILE")->needs(at_option);
  at_option->needs(png);
  std::optional<std::string> background;
  command.add_option("--background", background, "an opaque colour RRGGBB under the gauges (default: none, "
                                                 "transparent)")
      ->type_name("RRGGBB");
  auto* check = command.add_option("--check", options.check, "the folder of golden pictures of the markers")
                    ->type_name("DIR");
  command.add_flag("--record", options.record, "write the golden pictures instead of comparing")->needs(check);
  command.add_option("--diffs", options.diffs, "where mismatches go (default golden-diffs)")
      ->type_name("DIR")
      ->needs(check);
  // With the next line this rules out each pair of --out, --at and --check. The test after parsing
  // rules out having none, so the branches below can take them one after the other.
  out->excludes(at_option)->excludes(check);
  at_option->excludes(check);
  parse_words(command, {words.begin() + 1, words.end()});
  // Looks at the text `at`, since options.at is filled only further down.
  if (!options.out && !at && !options.check) throw HostError("replay needs one of --out, --at or --check");
  // From here the texts become numbers. An option not given is skipped and leaves the field's own
  // default in place.
  if (fps) options.animation.fps = parse_count(*fps, "--fps", 1, 60);
  if (speed) options.animation.speed = parse_number(*speed, "--speed");
  if (from) options.animation.from = parse_number(*from, "--from");
  if (to) options.animation.to = parse_number(*to, "--to");
  if (jobs) options.animation.jobs = parse_count(*jobs, "--jobs", 1, kMostJobs);
  if (at) options.at = parse_number(*at, "--at");
  // --background FF8000 is read as 0xFF8000 and then made an opaque colour. Without the option the
  // panel's ground stays as it was.
  if (background) options.panel.ground = opaque_colour(background_colour(*background));
  // The three times share one range. Those that were not given pass, so no test of the chosen kind
  // of replay is needed.
  check_seconds(options.at, "--at");
  check_seconds(options.animation.from, "--from");
  check_seconds(options.animation.to, "--to");

  std::optional<ColumnMap> map;
  // Read before any Replay is built, so a bad map ends the command before the flight is opened
  // with it.
  if (options.map) map = read_column_map(*options.map);
  ReplayOutcome outcome;
  outcome.report["replay"] = options.flight;
  if (options.out) {
    options.animation.out = *options.out;
    // Checked before the gauges load, so that a build without an encoder says so at once.
    if (path_from_utf8(*options.out).extension() != ".webp") {
      // The comparison is exact: show.webp passes, while show.WEBP and a name without an extension
      // are refused.
      throw HostError("--out must name a .webp file (animated WebP): " + *options.out);
    }
    require_animation();
    Replay replay(options.flight, options.panel, map);
    plan_frames(replay.outline(), options.animation);
    note_skipped_presses(replay, outcome);
    TerminalProgress bar("replay", "frames");
    // A null callback means no progress is shown, as for a batch line.
    ExportReport report = export_animation(replay, options.animation, progress ? bar.callback() : nullptr);
    outcome.report["out"] = *options.out;
    outcome.report["frames"] = report.frames;
    outcome.report["size"] = report.size;
    outcome.report["bytes"] = report.bytes;
    outcome.report["reused_frames"] = report.reused_frames;
    outcome.report["seconds"] = {{"drawing", report.drawing_seconds}, {"encoding", report.encoding_seconds}};
    return outcome;
  }
  // Reached for --at and --check only, as --out has returned above. The map is not used again and
  // can be moved.
  Replay replay(options.flight, options.panel, std::move(map));
  note_skipped_presses(replay, outcome);
  if (options.at) {
    // A reference, not a copy: the picture is written and measured before the replay is asked for
    // another frame.
    const Canvas& frame = replay.frame_at(*options.at);
    write_file(*options.png, encode_png(frame));
    outcome.report["at"] = *options.at;
    // Read after frame_at, so the values are those that call left behind.
    outcome.report["variables"] = variables_json(replay.variables());
    outcome.report["size"] = {frame.width, frame.height};
    return outcome;
  }
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  // Each marker gets an entry, and a mismatch does not stop the loop. With no markers `check` is
  // an empty array and the status stays 0.
  for (const MarkerCheck& c : check_markers(replay, *options.check, options.record, options.diffs)) {
    nlohmann::ordered_json entry = {{"marker", c.label}, {"time", c.time}, {"picture", c.picture},
                                    {"result", golden_result_name(c.outcome.result)}};
    // The count is given only for a picture that was compared and found different; a missing
    // golden picture has no such number.
    if (c.outcome.result == GoldenResult::differs) entry["differing_pixels"] = c.outcome.differing_pixels;
    if (c.outcome.diff_picture) entry["diff"] = *c.outcome.diff_picture;
    if (c.outcome.actual_picture) entry["actual"] = *c.outcome.actual_picture;
    // One bad marker is enough and nothing sets the status back: of three markers with the second
    // missing, all three are listed and the status is 1.
    if (c.outcome.result == GoldenResult::differs || c.outcome.result == GoldenResult::missing) outcome.status = 1;
    checks.push_back(entry);
  }
  outcome.report["check"] = checks;
  return outcome;
}

}  // namespace

int replay_command(const std::vector<std::string>& words, std::ostream& out) {
  ReplayOutcome outcome = run_replay(words, true);
  warn(outcome);
  out << outcome.report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  return outcome.status;
}

// The status is not part of the returned object, so a batch sees a difference only in the `result`
// of the entries under `check`.
nlohmann::ordered_json replay_batch_line(const std::vector<std::string>& words) {
  ReplayOutcome outcome = run_replay(words, false);
  warn(outcome);
  return outcome.report;
}

}  // namespace gaugehost
