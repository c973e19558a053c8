// Bad command lines, natively and under Wine: each gets exit status 2, nothing
// on standard output, and one line on standard error, the same line from both
// stand-ins.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/shell.h"
#include "tests/support/test_support.h"

namespace e2e::bad_command_lines {
namespace {

namespace fs = std::filesystem;

// Made by the fixture, relative to the folder holding dist/ (where commands run).
constexpr const char* kBad = "build/e2e-bad";

// One row of the table below. The test pastes the arguments into a command string twice, once for
// the native program and once for the Wine one, and compares the whole of standard error with the
// text given here, so a changed word in a message must be changed in its row too.
struct BadLine {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest demands of parameter names.
  const char* name;
  // Read by a shell: quotes, an empty '' and a redirection such as >/dev/full work as they would
  // at a prompt, and a path with a space needs its own quotes. Relative paths start at the folder
  // that holds dist/.
  const char* arguments;  // after "gaugehost"
  // Written without the closing newline, which the test adds together with the prefix.
  const char* error;      // the whole line on standard error, after "gaugehost: "
  // Where Wine cannot see what Linux sees (a pipe is no file to it, and it
  // will not write one), its own line; else the same.
  const char* wine_error = nullptr;
};

// Rows that name build/e2e-bad rely on the files SetUpTestSuite lays there, so a new row may need
// a new file in it. KORVAN_SOURCE_DIR has to be a string literal, since it is joined to its
// neighbours at compile time. A row without a fourth value leaves wine_error null, which means
// that both programs must say the same.
const BadLine kBadLines[] = {
    // The program's own words.
    {"no_command", "", "no command given (see gaugehost --help)"},
    {"unknown_command", "frobnicate", "unknown command 'frobnicate' (see gaugehost --help)"},
    {"unknown_program_option", "--frobnicate", "unknown option '--frobnicate' (see gaugehost --help)"},
    {"help_on_no_command", "help frobnicate", "no command 'frobnicate' (see gaugehost --help)"},
    // Module files.
    {"run_without_module", "run", "run needs MODULE (the .gau file)"},
    {"explain_without_module", "explain", "explain needs MODULE (the .gau file)"},
    {"explain_text_file", "explain build/e2e-bad/text.gau",
     "not a gauge module: build/e2e-bad/text.gau: not a PE file: no MZ header"},
    {"explain_element_not_a_number", "explain dist/gauges/korvan_flaps.gau --element one",
     "--element must be a whole number from 0 to 65536, not 'one'"},
    {"explain_element_past_the_chain", "explain dist/gauges/korvan_flaps.gau --element 2",
     "no element 2: korvan_flaps has 2 elements, 0 to 1"},
    {"explain_plot_without_a_needle", "explain dist/gauges/korvan_flaps.gau --plot build/e2e-bad/flaps.png",
     "nothing to plot: korvan_flaps shows no needle with a table here"},
    {"explain_plot_over_its_module", "explain dist/gauges/korvan_oilpress.gau --plot dist/gauges/korvan_oilpress.gau",
     "cannot write dist/gauges/korvan_oilpress.gau: it is a file this command reads"},
    {"missing_module", "run dist/gauges/korvan_nothere.gau",
     "cannot read module dist/gauges/korvan_nothere.gau: no such file"},
    {"folder_as_module", "run dist/gauges", "cannot read module dist/gauges: not a regular file"},
    {"text_file", "run build/e2e-bad/text.gau", "not a gauge module: build/e2e-bad/text.gau: not a PE file: no MZ header"},
    {"empty_file", "run build/e2e-bad/empty.gau",
     "not a gauge module: build/e2e-bad/empty.gau: not a PE file: no MZ header"},
    {"elf_file", "run build/e2e-bad/elf.gau", "not a gauge module: build/e2e-bad/elf.gau: not a PE file: no MZ header"},
    {"huge_file", "run build/e2e-bad/huge.gau",
     "cannot read module build/e2e-bad/huge.gau: it holds 17825792 bytes, more than the 16777216 the stand-in takes"},
    {"other_machine", "run build/e2e-bad/amd64.gau",
     "not a gauge module: build/e2e-bad/amd64.gau: it is built for machine 0x8664, not i386"},
    {"library_without_linkage", "run build/e2e-bad/GaugeSound.gau",
     "not a gauge module: build/e2e-bad/GaugeSound.gau: it exports no Linkage record"},
    {"wrong_module_id", "run build/e2e-bad/korvan_wrongid.gau",
     "not a gauge module: build/e2e-bad/korvan_wrongid.gau has module id 0x12, expected 0x13"},
    {"no_gauge_header", "run build/e2e-bad/korvan_noheader.gau",
     "not a gauge module: build/e2e-bad/korvan_noheader.gau lists no gauge header"},
    {"unicode_missing", "run 'build/e2e-bad/sp ace/\xc3\xbc/none.gau'",
     "cannot read module build/e2e-bad/sp ace/\xc3\xbc/none.gau: no such file"},
    // Options of run.
    {"set_without_value", "run dist/gauges/korvan_oilpress.gau --set 562", "malformed --set '562': expected TOKEN=VALUE"},
    {"set_bad_token", "run dist/gauges/korvan_oilpress.gau --set 1x=1",
     "malformed --set '1x=1': the token must be a whole number (decimal or 0x hex)"},
    {"set_token_too_large", "run dist/gauges/korvan_oilpress.gau --set 4294967296=1",
     "--set token out of range (0 to 0xFFFFFFFF): '4294967296=1'"},
    {"set_bad_value", "run dist/gauges/korvan_oilpress.gau --set 562=abc", "malformed --set value: 'abc'"},
    {"set_value_too_large", "run dist/gauges/korvan_oilpress.gau --set 562=1e400",
     "--set value '1e400' is too large for a double (write inf for infinity)"},
    {"frames_not_a_number", "run dist/gauges/korvan_oilpress.gau --frames abc",
     "--frames must be a whole number from 0 to 100000, not 'abc'"},
    {"frames_too_many", "run dist/gauges/korvan_oilpress.gau --frames 100001",
     "--frames must be a whole number from 0 to 100000, not '100001'"},
    {"frames_bare", "run dist/gauges/korvan_oilpress.gau --frames", "--frames needs a value"},
    {"frames_twice", "run dist/gauges/korvan_oilpress.gau --frames 1 --frames 2", "--frames is given more than once"},
    {"click_one_number", "run dist/gauges/korvan_oilpress.gau --click 3", "malformed --click '3': expected X,Y"},
    {"click_far_away", "run dist/gauges/korvan_oilpress.gau --click 3,100001",
     "--click coordinate must be a whole number from -100000 to 100000, not '100001'"},
    {"hold_bad_count", "run dist/gauges/korvan_oilpress.gau --hold 3,4,x",
     "--hold count must be a whole number from 1 to 100000, not 'x'"},
    {"unknown_rounding", "run dist/gauges/korvan_oilpress.gau --rounding sideways",
     "--rounding must be nearest, upward, downward or towardzero, not 'sideways'"},
    {"unknown_option", "run dist/gauges/korvan_oilpress.gau --colour red",
     "unknown option '--colour' for run (see run --help)"},
    {"second_module", "run dist/gauges/korvan_oilpress.gau dist/gauges/korvan_hydr.gau",
     "run takes no further argument 'dist/gauges/korvan_hydr.gau'"},
    {"sound_library_missing", "run dist/gauges/korvan_oilpress.gau --sound-library nothere",
     "--sound-library nothere: no such library where the loader looks"},
    {"sound_both_ways", "run dist/gauges/korvan_oilpress.gau --no-sound --sound-library GaugeSound",
     "--no-sound and --sound-library exclude each other"},
    {"png_in_no_folder", "run dist/gauges/korvan_oilpress.gau --png build/e2e-bad/none/oil.png",
     "cannot write build/e2e-bad/none/oil.png: no such folder build/e2e-bad/none"},
    {"png_under_a_file", "run dist/gauges/korvan_oilpress.gau --png build/e2e-bad/text.gau/oil.png",
     "cannot write build/e2e-bad/text.gau/oil.png: no such folder build/e2e-bad/text.gau"},
    {"png_onto_a_folder", "run dist/gauges/korvan_oilpress.gau --png build/e2e-bad",
     "cannot write build/e2e-bad: it is a directory"},
    {"background_not_a_colour", "run dist/gauges/korvan_oilpress.gau --png build/e2e-bad/oil.png --background grey",
     "malformed --background 'grey': expected six hex digits RRGGBB"},
    {"background_without_png", "run dist/gauges/korvan_oilpress.gau --background 3A3A3A", "--background needs --png"},
    {"png_onto_the_module", "run build/e2e-bad/own/korvan_oilpress.gau --png build/e2e-bad/own/korvan_oilpress.gau",
     "cannot write build/e2e-bad/own/korvan_oilpress.gau: it is a file this command reads"},
    {"png_onto_a_pipe", "run dist/gauges/korvan_oilpress.gau --png build/e2e-bad/pipe",
     "cannot write build/e2e-bad/pipe: it is not a regular file"},
    {"output_to_a_full_disk", "run dist/gauges/korvan_oilpress.gau >/dev/full",
     "cannot write standard output: no space left on the device"},
    {"frames_empty", "run dist/gauges/korvan_oilpress.gau --frames ''",
     "--frames must be a whole number from 0 to 100000, not ''"},
    {"rounding_empty", "run dist/gauges/korvan_oilpress.gau --rounding ''",
     "--rounding must be nearest, upward, downward or towardzero, not ''"},
    {"sound_library_empty", "run dist/gauges/korvan_oilpress.gau --sound-library ''", "--sound-library needs a file name"},
    // Pipes where a file is read: refused at once, never waited on (a hang
    // here runs into the test's time limit).
    {"module_is_a_pipe", "run build/e2e-bad/pipe", "cannot read module build/e2e-bad/pipe: not a regular file",
     "cannot read module build/e2e-bad/pipe: no such file"},
    {"layout_is_a_pipe", "sheet dist/gauges --layout build/e2e-bad/pipe --png build/e2e-bad/s.png",
     "cannot read layout build/e2e-bad/pipe: not a regular file", "cannot read layout build/e2e-bad/pipe: no such file"},
    {"batch_is_a_pipe", "batch build/e2e-bad/pipe", "cannot read batch file build/e2e-bad/pipe: not a regular file",
     "cannot read batch file build/e2e-bad/pipe: no such file"},
    {"flight_is_a_pipe", "replay build/e2e-bad/pipe --gauges dist/gauges --at 1 --png build/e2e-bad/f.png",
     "cannot read flight file build/e2e-bad/pipe: not a regular file",
     "cannot read flight file build/e2e-bad/pipe: no such file"},
    {"layout_names_no_module", "sheet dist/gauges --layout build/e2e-bad/missing_module.cfg --png build/e2e-bad/s.png",
     "gauge00: no module dist/gauges/korvan_nothere.gau"},
    // sheet.
    {"sheet_without_png", "sheet dist/gauges", "sheet needs --png FILE (the PNG file to write)"},
    {"sheet_missing_folder", "sheet build/e2e-bad/none --png build/e2e-bad/s.png",
     "cannot read directory build/e2e-bad/none: no such directory"},
    {"sheet_window_alone", "sheet dist/gauges --window Window01 --png build/e2e-bad/s.png", "--window needs --layout"},
    {"sheet_huge_gauge", "sheet dist/gauges --layout build/e2e-bad/huge_gauge.cfg --png build/e2e-bad/s.png",
     "build/e2e-bad/huge_gauge.cfg: line 3: width '100000' is not a number from 1 to 8192"},
    {"sheet_huge_window", "sheet dist/gauges --layout build/e2e-bad/far_gauge.cfg --png build/e2e-bad/s.png",
     "the panel window would be 8300 x 300 pixels; the stand-in draws at most 8192 pixels a side and 16777216 "
     "pixels in all"},
    {"sheet_window_size_too_wide", "sheet dist/gauges --layout build/e2e-bad/wide_window.cfg --png build/e2e-bad/s.png",
     "build/e2e-bad/wide_window.cfg: line 2: width '9000' is not a number from 1 to 8192"},
    {"sheet_window_size_too_large",
     "sheet dist/gauges --layout build/e2e-bad/large_window.cfg --background 3A3A3A --png build/e2e-bad/s.png",
     "the panel window would be 8192 x 8192 pixels; the stand-in draws at most 8192 pixels a side and 16777216 "
     "pixels in all"},
    {"sheet_background_short", "sheet dist/gauges --png build/e2e-bad/s.png --background 3A3A3",
     "malformed --background '3A3A3': expected six hex digits RRGGBB"},
    {"sheet_missing_layout", "sheet dist/gauges --layout build/e2e-bad/none.cfg --png build/e2e-bad/s.png",
     "cannot read layout build/e2e-bad/none.cfg: no such file"},
    {"sheet_nul_in_a_name", "sheet dist/gauges --layout build/e2e-bad/zero.cfg --png build/e2e-bad/s.png",
     "build/e2e-bad/zero.cfg: line 2: the name 'korvan_oil\\x00press' holds a control character"},
    // serve: refused before anything is served.
    {"serve_port_not_a_number", "serve dist/gauges --port abc", "--port must be a whole number from 0 to 65535, not 'abc'"},
    {"serve_port_too_large", "serve dist/gauges --port 70000",
     "--port must be a whole number from 0 to 65535, not '70000'"},
    {"serve_port_bare", "serve dist/gauges --port", "--port needs a value"},
    {"serve_window_alone", "serve dist/gauges --window Window01", "--window needs --layout"},
    {"serve_on_no_such_address", "serve dist/gauges --bind 192.0.2.1 --token secret --port 1",
     "cannot listen on 192.0.2.1:1: no such address on this machine"},
    // check and batch.
    {"check_without_files", "check", "check needs at least one module file (see check --help)"},
    {"check_unknown_option", "check --yaml dist/gauges/korvan_oilpress.gau",
     "unknown option '--yaml' for check (see check --help)"},
    {"batch_without_file", "batch", "batch needs FILE (the file of command lines, UTF-8, one a line)"},
    {"batch_of_a_folder", "batch dist", "cannot read batch file dist: not a regular file"},
    {"batch_missing", "batch build/e2e-bad/none.txt", "cannot read batch file build/e2e-bad/none.txt: no such file"},
    // Robustness runs.
    {"sweep_without_module", "sweep", "sweep needs MODULE (the .gau file)"},
    {"cycles_none", "cycles dist/gauges/korvan_oilpress.gau --count 0",
     "--count must be a whole number from 1 to 1000000, not '0'"},
    {"clickmap_wide", "clickmap dist/gauges/korvan_oilpress.gau --margin 1001",
     "--margin must be a whole number from 0 to 1000, not '1001'"},
    {"instances_of_text", "instances build/e2e-bad/text.gau",
     "not a gauge module: build/e2e-bad/text.gau: not a PE file: no MZ header"},
    // Replay.
    {"replay_missing_flight", "replay build/no-such-flight.csv --gauges dist/gauges --at 1 --png build/e2e-bad/f.png",
     "cannot read flight file build/no-such-flight.csv: no such file"},
    {"replay_time_going_back",
     "replay " KORVAN_SOURCE_DIR "/tests/e2e/flights/decreasing_time.csv --gauges dist/gauges --at 1 --png build/e2e-bad/f.png",
     KORVAN_SOURCE_DIR "/tests/e2e/flights/decreasing_time.csv:5:1: time 1 is before the previous row's 2"},
    {"replay_without_a_mode", "replay " KORVAN_SOURCE_DIR "/tests/e2e/flights/interpolation.csv --gauges dist/gauges",
     "replay needs one of --out, --at or --check"},
    {"replay_negative_time",
     "replay " KORVAN_SOURCE_DIR "/tests/e2e/flights/interpolation.csv --gauges dist/gauges --at -1 --png build/e2e-bad/f.png",
     "--at must be 0 to 1e9 seconds, not -1"},
    {"replay_fps_not_a_number",
     "replay " KORVAN_SOURCE_DIR "/tests/e2e/flights/interpolation.csv --gauges dist/gauges --out build/e2e-bad/f.webp --fps nan",
     "--fps must be a whole number from 1 to 60, not 'nan'"},
    {"replay_no_jobs",
     "replay " KORVAN_SOURCE_DIR "/tests/e2e/flights/interpolation.csv --gauges dist/gauges --out build/e2e-bad/f.webp --jobs 0",
     "--jobs must be a whole number from 1 to 64, not '0'"},
    {"replay_jobs_without_out",
     "replay " KORVAN_SOURCE_DIR "/tests/e2e/flights/interpolation.csv --gauges dist/gauges --at 1 --png build/e2e-bad/f.png --jobs 2",
     "--jobs requires --out"},
    {"replay_nul_in_a_value", "replay build/e2e-bad/zero.csv --gauges dist/gauges --at 1 --png build/e2e-bad/f.png",
     "build/e2e-bad/zero.csv:2:3: bad value '1\\x00' (a decimal number)"},
    {"replay_picture_onto_the_flight",
     "replay build/e2e-bad/flight.csv --gauges dist/gauges --at 1 --png build/e2e-bad/flight.csv",
     "cannot write build/e2e-bad/flight.csv: it is a file this command reads"},
    {"replay_diffs_onto_a_file",
     "replay build/e2e-bad/marked.csv --gauges dist/gauges --check build/e2e-bad/goldens --diffs build/e2e-bad/text.gau",
     "cannot make folder build/e2e-bad/text.gau: a file of that name is there"},
    {"replay_background_not_a_colour",
     "replay " KORVAN_SOURCE_DIR "/tests/e2e/flights/interpolation.csv --gauges dist/gauges --at 1 --png build/e2e-bad/f.png "
     "--background 3A3A3G",
     "malformed --background '3A3A3G': expected six hex digits RRGGBB"},
    {"replay_missing_goldens",
     "replay " KORVAN_SOURCE_DIR "/docs/flights/sample_circuit.csv --gauges dist/gauges --check build/no-such-goldens",
     "no folder of golden pictures build/no-such-goldens (record them with --record)"},
};

// Creates or replaces the file; the folder must be there already, as a stream makes none. Binary
// mode puts the bytes down as given, and the stream's end of scope flushes them before the caller
// goes on.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A literal with NUL bytes in it, whole.
template <std::size_t N>
std::string with_nul(const char (&text)[N]) {
  // N counts the literal's closing NUL, so N - 1 keeps what was written: "a\0b" has N = 4 and
  // gives 3 bytes. Building the string from the pointer alone would stop at the first NUL and give
  // 1. In such a literal no digit from 0 to 7 may follow \0 directly, or it would be read as part
  // of the same octal escape.
  return std::string(text, N - 1);
}

// Shared by the table's TEST_P and the two TEST_F tests below. GoogleTest counts these as two
// suites, EndToEnd/BadCommandLines and BadCommandLines, so the set-up runs once for each when both
// are in one run. GetParam() has a value only in the TEST_P.
class BadCommandLines : public ::testing::TestWithParam<BadLine> {
 protected:
  // Builds the folder of bad inputs from nothing. The steps depend on each other: folders come
  // before the files in them, and a failed ASSERT returns at once and leaves the later files
  // unmade.
  static void SetUpTestSuite() {
    // The commands run from this folder too, which is why the rows can name the same files by
    // relative paths.
    fs::path root = testsupport::dist_root();
    fs::path dir = root / kBad;
    // Leftovers of an earlier set-up must go first: copy_file throws when its target exists, and
    // mkfifo fails on an existing name. A folder that is not there yet is no error here.
    fs::remove_all(dir);
    // Makes the folder itself on the way to the deepest one. The innermost folder stays empty, so
    // the row unicode_missing fails for want of the file and its message has to bring back both
    // the space and the two UTF-8 bytes of the letter unharmed.
    fs::create_directories(dir / fs::u8path("sp ace/\xc3\xbc"));
    // Serves as a module without an MZ header, and also as a plain file where the rows
    // png_under_a_file and replay_diffs_onto_a_file need a folder.
    write(dir / "text.gau", "not a module\n");
    // Zero bytes get the same answer as any other file without the MZ header; there is no separate
    // message for an empty one.
    write(dir / "empty.gau", "");
    // 17 << 20 is 17825792 bytes, one MiB over the limit of 16777216. The content has no MZ header
    // either, yet the expected line speaks of the size, so the size has to be judged before the
    // content.
    write(dir / "huge.gau", std::string(17u << 20, 'M'));
    // The native program is itself an ELF file, so no other sample is needed.
    fs::copy_file(root / "dist/host/gaugehost", dir / "elf.gau");
    // A gauge module marked for another machine.
    fs::copy_file(root / "dist/gauges/korvan_oilpress.gau", dir / "amd64.gau");
    {
      // Opening for reading and writing keeps the content; writing alone would empty the file. The
      // enclosing block closes the stream, so the changed bytes are on disk before a test reads
      // them.
      std::fstream file(dir / "amd64.gau", std::ios::binary | std::ios::in | std::ios::out);
      char header[4];
      // A PE file keeps the offset of its PE header at 0x3C, as a little-endian number.
      file.seekg(0x3C);
      file.read(header, 4);
      // Only the low two of the four bytes are used, which is enough for an offset below 65536:
      // bytes 08 01 give 0x108. The casts matter because char may be signed: a byte 0x80 would
      // otherwise become -128 and set all the higher bits of the result.
      std::uint32_t pe = static_cast<unsigned char>(header[0]) | static_cast<unsigned char>(header[1]) << 8;
      // The four bytes of the PE signature come first, then the machine field: with a header at
      // 0x108 the write lands at 0x10C.
      file.seekp(pe + 4);
      // 0x8664, the number the expected message quotes, low byte first. The length is given as 2
      // so that the literal's closing NUL does not overwrite the next field.
      file.write("\x64\x86", 2);
    }
    // Libraries that are not gauge modules.
    fs::copy_file(root / "dist/host/GaugeSound.dll", dir / "GaugeSound.gau");
    // The loop variable is a std::string so that "korvan_" + word joins text; two plain literals
    // could not be added. The fixtures come from the cross-built tree and keep their names, which
    // the expected messages quote.
    for (std::string word : {"wrongid", "noheader"}) {
      fs::copy_file(testsupport::cross_tree() / "fixtures" / ("korvan_" + word + ".gau"), dir / ("korvan_" + word + ".gau"));
    }
    // Nothing ever opens the other end, so a program that simply opened the pipe for reading would
    // block. The same pipe is the picture's target in the row png_onto_a_pipe.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    // The row png_onto_the_module names this copy as both module and picture. Should the refusal
    // ever fail, the copy is overwritten and not the built module that other tests load.
    fs::create_directories(dir / "own");
    fs::copy_file(root / "dist/gauges/korvan_oilpress.gau", dir / "own/korvan_oilpress.gau");
    write(dir / "zero.cfg", with_nul("[Window00]\ngauge00=korvan_oil\0press!korvan_oilpress, 0, 0\n"));
    // Cut at the NUL this would be a valid flight with altitude 1. The bad value starts at the
    // third character of the second line, hence the 2:3 in the expected message.
    write(dir / "zero.csv", with_nul("time,altitude\n0,1\0\n"));
    // A valid flight whose times, 0 to 2, include the 1 that the row asks for, so that the only
    // thing left to refuse is the picture's path, which is this very file.
    write(dir / "flight.csv", "time,altitude\n0,100\n2,200\n");
    // The marker Start belongs with goldens/start.png below; rename the two together.
    write(dir / "marked.csv", "time,altitude\n0,100\n# marker: 0 Start\n");
    // A golden picture that differs from the frame (another size).
    fs::create_directories(dir / "goldens");
    fs::copy_file(KORVAN_SOURCE_DIR "/docs/panel.png", dir / "goldens/start.png");
    write(dir / "huge_gauge.cfg", "[Window00]\n// one gauge far too large\ngauge00=korvan_oilpress!korvan_oilpress, 0, 0, 100000, 100000\n");
    write(dir / "missing_module.cfg", "[Window00]\ngauge00=korvan_nothere!korvan_nothere, 0, 0\n");
    // 9000 is over the limit for one side, so the line itself is refused, with its number.
    write(dir / "wide_window.cfg", "[Window00]\nsize_mm=9000,10\ngauge00=korvan_oilpress!korvan_oilpress, 0, 0\n");
    // Each side is just within its limit of 8192, but together they make 67108864 pixels, over the
    // 16777216 allowed in all. The refusal therefore concerns the window and names no line.
    write(dir / "large_window.cfg", "[Window00]\nsize_mm=8192,8192\ngauge00=korvan_oilpress!korvan_oilpress, 0, 0\n");
    // Each number passes on its own; only the sum is too large: 8000 + 300 gives a window 8300
    // wide, and 0 + 300 a height of 300. The remark at the end of the line must be skipped for the
    // gauge to be read.
    write(dir / "far_gauge.cfg", "[Window00]\ngauge00=korvan_oilpress!korvan_oilpress, 8000, 0, 300, 300 // too far right\n");
  }
};

// Runs one row through both programs and holds each to the same three things: status, empty
// standard output, exact standard error.
TEST_P(BadCommandLines, NativeAndWineExitWithTwoAndTheSameLine) {
  const BadLine& bad = GetParam();
  std::string expected = std::string("gaugehost: ") + bad.error + "\n";
  Outcome native = run(kNative + " " + bad.arguments);
  EXPECT_EQ(native.status, 2);
  EXPECT_EQ(native.out, "");
  // Equality, not a search: a second line, a missing newline or a stray warning fails the row.
  EXPECT_EQ(native.err, expected);

  // Complete: the program's own one line, and nothing of Wine's.
  Outcome wine = run_wine(bad.arguments, [](const Outcome& o) {
    // Asks only for the shape of an answer, not its wording. A wrong message is thus still a
    // complete answer, and the comparisons below report it.
    return o.status == 2 && o.err.starts_with("gaugehost: ") && lines_of(o.err).size() == 1;
  });
  EXPECT_EQ(wine.status, 2) << wine.err;
  EXPECT_EQ(wine.out, "");
  // wine_error replaces the expected line only where a row sets it; null falls back to the native
  // wording.
  EXPECT_EQ(wine.err, bad.wine_error ? std::string("gaugehost: ") + bad.wine_error + "\n" : expected);
}

// A reader that stops early (`| head`) ends the stand-in quietly on both
// sides, with the status a shell gives a program ended by SIGPIPE, and the
// lines after are not run.
TEST_F(BadCommandLines, AReaderThatLeavesEndsTheOutputQuietly) {
  {
    // The block closes the file, so all its lines are on disk before the first program reads it.
    std::ofstream lines(testsupport::dist_root() / kBad / "many.txt");
    // The batch has to be long. A short one could fit its output into the pipe's buffer and end
    // normally before head has left, and the closed pipe would never be met.
    for (int i = 0; i < 3000; ++i) lines << "check dist/gauges/korvan_oilpress.gau\n";
  }
  auto piped = [](const std::string& program) {
    return run("bash -c 'set -o pipefail; " + program + " batch build/e2e-bad/many.txt | head -c 10 >/dev/null'");
  };
  Outcome native = piped(kNative);
  // 128 + 13, the number of SIGPIPE.
  EXPECT_EQ(native.status, 141);
  EXPECT_EQ(native.err, "");

  Outcome wine;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // The time limit is set in front of the script's own command and so applies to it alone, not
    // to head.
    wine = piped("WINE_TIMEOUT=180 bash " + testsupport::source_dir().string() + "/scripts/wine.sh dist/host/gaugehost.exe");
    // A 141 beside the emulator's own crash messages is qemu's failure, not
    // the stand-in's answer: such a run goes again, as any of Wine's own.
    if ((wine.status == 141 && wine.err.empty()) || !wine_failed_by_itself(wine)) break;
  }
  EXPECT_EQ(wine.status, 141);
  EXPECT_EQ(wine.err, "");
}

// A port another program listens on is refused in the same words on both
// sides (under Windows the stand-in never shares a port in use).
TEST_F(BadCommandLines, APortInUseIsRefused) {
  // Stays open through both runs below, since the port is in use only as long as this socket
  // lives.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Zeroed, so the port is 0 and the system picks a free one; a fixed number could clash with
  // another program.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Loopback, the address the expected message shows for serve without --bind.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // Overwrites the address with the one really bound, which is the only way to learn the chosen
  // port. It must come after bind.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The port is stored in network byte order: 40000 is 0x9C40, and on a little-endian machine it
  // would read as 16540 without ntohs.
  std::string port = std::to_string(ntohs(address.sin_port));
  std::string expected = "gaugehost: cannot listen on 127.0.0.1:" + port + ": the port is in use\n";

  Outcome native = run(kNative + " serve dist/gauges --port " + port);
  EXPECT_EQ(native.status, 2);
  EXPECT_EQ(native.err, expected);
  Outcome wine = run_wine("serve dist/gauges --port " + port, [](const Outcome& o) {
    // Leaves out the line count that the table's test asks for; the exact comparison below still
    // fails on any extra line.
    return o.status == 2 && o.err.starts_with("gaugehost: ");
  });
  EXPECT_EQ(wine.status, 2);
  EXPECT_EQ(wine.err, expected);
  // Only now, after the Wine run: closed earlier, the port would be free and the second program
  // would start serving.
  close(listener);
}

// The lambda puts the row's name in place of a running number, so a failure reads as
// .../run_without_module and a single row can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(EndToEnd, BadCommandLines, ::testing::ValuesIn(kBadLines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e::bad_command_lines
