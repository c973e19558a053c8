// The progress line: on a terminal only, not before its delay, redrawn when
// the percentage moves, and never left half written.
#include "host/base/progress.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace progress_test {

using namespace std::chrono_literals;

// A terminal to write to (raw: no line ends rewritten), and what reached it.
struct Terminal {
  // -1 and null mean not opened; the destructor goes by them, and the tests assert on out before
  // they use it.
  int controller = -1, device = -1;
  std::FILE* out = nullptr;
  Terminal() {
    if (openpty(&controller, &device, nullptr, nullptr, nullptr) != 0) return;
    termios mode{};
    tcgetattr(device, &mode);
    cfmakeraw(&mode);
    tcsetattr(device, TCSANOW, &mode);
    // Without this, shown() would block in its last read, once the terminal has nothing more to
    // give.
    fcntl(controller, F_SETFL, O_NONBLOCK);
    out = fdopen(device, "w");
  }
  // fclose also closes the device descriptor that fdopen took over, so only the controller is
  // closed by hand.
  ~Terminal() {
    if (out) std::fclose(out);
    if (controller >= 0) close(controller);
  }
  std::string shown() {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(controller, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }
};

// The expected text of one drawing. Integer division rounds the bar down: 1 % fills 0 of 40 cells,
// 30 % fills 12. The percentage is padded to three places so the line keeps its width, and the
// leading carriage return draws it over the one before.
std::string line(int percent, int done, int total) {
  int filled = 40 * percent / 100;
  return "\rwork [" + std::string(filled, '#') + std::string(40 - filled, '.') + "] " +
         (percent < 10 ? "  " : percent < 100 ? " " : "") + std::to_string(percent) + "% " + std::to_string(done) + "/" +
         std::to_string(total) + " steps";
}

TEST(Progress, ALineOnATerminalRedrawnWhenThePercentageMoves) {
  Terminal terminal;
  ASSERT_NE(terminal.out, nullptr);
  {
    // The inner block destroys the bar before the terminal is read, so what it writes at its end
    // is part of the comparison.
    gaugehost::TerminalProgress bar("work", "steps", terminal.out, 0ms);
    gaugehost::ProgressCallback progress = bar.callback();
    ASSERT_TRUE(progress);
    for (int done : {0, 1, 1, 2, 4}) progress(done, 400);  // 0 % four times, then 1 %: drawn twice
    progress(400, 400);
  }
  EXPECT_EQ(terminal.shown(), line(0, 0, 400) + line(1, 4, 400) + line(100, 400, 400) + "\n");
}

TEST(Progress, ShortWorkShowsNothing) {
  Terminal terminal;
  ASSERT_NE(terminal.out, nullptr);
  {
    // The delay of an hour never runs out here, so even the last step, 10 of 10, draws nothing,
    // and no lone newline may follow.
    gaugehost::TerminalProgress bar("work", "steps", terminal.out, 1h);
    for (int done = 0; done <= 10; ++done) bar(done, 10);
  }
  EXPECT_EQ(terminal.shown(), "");
}

TEST(Progress, WorkThatStopsHalfWayEndsItsLine) {
  Terminal terminal;
  ASSERT_NE(terminal.out, nullptr);
  {
    gaugehost::TerminalProgress bar("work", "steps", terminal.out, 0ms);
    // The work never reaches 10, so the newline expected below comes from the end of the bar's
    // scope.
    bar(3, 10);
  }
  EXPECT_EQ(terminal.shown(), line(30, 3, 10) + "\n");
}

TEST(Progress, NothingButOnATerminal) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    gaugehost::TerminalProgress bar("work", "steps", file, 0ms);
    // An empty callback lets a caller see that there is nothing to report to; calling the bar
    // directly must stay silent too, which the file position of 0 shows.
    EXPECT_FALSE(bar.callback());
    bar(5, 10);
    bar(10, 10);
  }
  EXPECT_EQ(std::ftell(file), 0L);
  std::fclose(file);
}

}  // namespace progress_test
