// Editing a window of a panel file: one edit changes only its own lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/draw/panel_edit.h"

namespace panel_edit_test {
namespace {

using gaugehost::edit_panel_text;
using gaugehost::HostError;
using gaugehost::PanelEdit;
using gaugehost::PanelPlace;
using gaugehost::PanelSize;
using gaugehost::PlaceMove;
using gaugehost::read_panel_text;

// Each piece keeps its line end, so the pieces joined give the text back: "a\r\nb" becomes "a\r\n"
// and "b". Changed line ends therefore show up as differences. Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text. Adding 1 to npos instead would
    // wrap to 0 and start over.
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Stands in for the folder's list of gauges. A module "../korvan_hydr" fails on its start, and
// "korvan_x" with gauge "other" fails because the two names differ.
bool known(const std::string& module, const std::string& gauge) {
  return module == gauge && module.starts_with("korvan_");
}

// line counts from 1 through the whole text, not from the window's header, and includes blank
// lines and comments.
struct RoundTrip {
  const char* name;
  std::string text;
  std::string window;
  int line;                 // the gauge line moved 50 right
  std::string moved_line;   // what it reads after, end included
};

TEST(PanelEdit, AMoveChangesOnlyItsOwnLineByteForByte) {
  // Beyond the moved number, the cases pin how text is read: "window01" finds [Window01], so case
  // is ignored, and "010" is decimal, since 10 + 50 gives 60 where octal would give 58. Spaces,
  // tabs, comments and the other numbers' zeros must survive.
  const std::vector<RoundTrip> cases = {
      {"snippet",
       "[Window Titles]\nWindow00=Korvan Panel\n\n[Window00]\nsize_mm=910,430\nposition=7\n"
       "gauge00=korvan_airspeed!korvan_airspeed, 40, 10, 200, 200\n"
       "gauge01=korvan_oilpress!korvan_oilpress, 260, 10, 200, 200\n",
       "Window00", 7, "gauge00=korvan_airspeed!korvan_airspeed, 90, 10, 200, 200\n"},
      {"comments and CR LF",
       "; panel of the trainer\r\n[Window00]\r\n// gauges = below\r\n\r\n"
       "gauge00=korvan_oilpress!korvan_oilpress, 5, 6, 100, 100 ; left\r\n"
       "gauge01=korvan_hydr!korvan_hydr, 120, 6 // own size\r\n",
       "Window00", 5, "gauge00=korvan_oilpress!korvan_oilpress, 55, 6, 100, 100 ; left\r\n"},
      {"several windows, the second one edited",
       "[Window00]\ngauge00=korvan_hydr!korvan_hydr, 0, 0\n[Window01]\nsize_mm=300,200\n"
       "gauge00=korvan_flaps!korvan_flaps, 10, 20\ngauge01=korvan_accel!korvan_accel, 70, 20, 150, 150\n"
       "[Window02]\ngauge00=korvan_hydr!korvan_hydr, 0, 0\n",
       "window01", 5, "gauge00=korvan_flaps!korvan_flaps, 60, 20\n"},
      {"odd spacing, no end on the last line",
       "[WINDOW00]\n  Gauge00 =  korvan_flaps ! korvan_flaps ,-5,\t220 \n\tgauge07=korvan_hydr!korvan_hydr,1,2,3,4",
       "Window00", 2, "  Gauge00 =  korvan_flaps ! korvan_flaps ,45,\t220 \n"},
      {"the last line, without its end",
       "[Window00]\n\ngauge00=korvan_hydr!korvan_hydr, -30 ,  7,   80,80", "Window00", 3,
       "gauge00=korvan_hydr!korvan_hydr, 20 ,  7,   80,80"},
      {"a byte-order mark and numbers with leading zeros",
       "\xEF\xBB\xBF[Window00]\r\ngauge00=korvan_hydr!korvan_hydr, 010, 020, 0100, 0100\r\n", "Window00", 2,
       "gauge00=korvan_hydr!korvan_hydr, 60, 020, 0100, 0100\r\n"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = read_panel_text(c.text, c.window);
    // Stays -1 if no gauge was read at that line; the move would then aim at 49, which no case
    // expects.
    int x = -1;
    for (const auto& numbered : before.places) {
      if (numbered.line == c.line) x = numbered.place.x;
    }
    PanelEdit edit;
    // y, width and height are left unset, which means their text stays as it is.
    edit.moves.push_back({.line = c.line, .x = x + 50});
    std::string saved = edit_panel_text(c.text, c.window, edit, known);
    std::vector<std::string> original = lines_of(c.text);
    std::vector<std::string> after = lines_of(saved);
    // Must hold before the loop, which indexes both lists with one counter.
    ASSERT_EQ(after.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
      if (static_cast<int>(i) + 1 == c.line) {
        EXPECT_EQ(after[i], c.moved_line);
      } else {
        EXPECT_EQ(after[i], original[i]) << "line " << i + 1;
      }
    }
    // It reads back as moved, and an edit that changes nothing keeps every byte.
    EXPECT_EQ(read_panel_text(saved, c.window).places.size(), before.places.size());
    EXPECT_EQ(edit_panel_text(c.text, c.window, PanelEdit{}, known), c.text);
    // Moving a gauge to where it already is must not rewrite the number: with x read as 10 from
    // "010", the text keeps "010".
    edit.moves[0].x = x;
    EXPECT_EQ(edit_panel_text(c.text, c.window, edit, known), c.text);
  }
}

// The tests below use these line numbers: 2 is size_mm, 3 and 4 are the first window's gauges, 8
// is the second window's one gauge. A line put in or taken out here shifts them all.
const std::string kTwoWindows =
    "[Window00]\r\n"
    "size_mm=400,300\r\n"
    "gauge00=korvan_oilpress!korvan_oilpress, 10, 10, 100, 100\r\n"
    "gauge03=korvan_flaps!korvan_flaps, 120, 10\r\n"
    "visible=1\r\n"
    "\r\n"
    "[Window01]\r\n"
    "gauge00=korvan_hydr!korvan_hydr, 0, 0\r\n";

TEST(PanelEdit, ResizesAddsRemovesAndSizesTheWindow) {
  PanelEdit edit;
  edit.size = PanelSize{640, 480};
  // A line without sizes gets both, in its own spacing.
  edit.moves.push_back({.line = 4, .width = 25, .height = 100});
  edit.removed.push_back(3);
  // Added after the window's last gauge line, numbered on from the highest; one gauge twice is allowed.
  edit.added.push_back({.key = "", .module = "korvan_flaps", .gauge = "korvan_flaps", .x = 1, .y = 2});
  edit.added.push_back({.key = "", .module = "korvan_hydr", .gauge = "korvan_hydr", .x = 3, .y = 4, .width = 50, .height = 60});
  // The highest key is gauge03, so the new lines become gauge04 and gauge05; the gap at 01 and 02
  // is not filled. They go before visible=1, and they end in CR LF like the rest.
  EXPECT_EQ(edit_panel_text(kTwoWindows, "Window00", edit, known),
            "[Window00]\r\n"
            "size_mm=640,480\r\n"
            "gauge03=korvan_flaps!korvan_flaps, 120, 10, 25, 100\r\n"
            "gauge04=korvan_flaps!korvan_flaps, 1, 2\r\n"
            "gauge05=korvan_hydr!korvan_hydr, 3, 4, 50, 60\r\n"
            "visible=1\r\n"
            "\r\n"
            "[Window01]\r\n"
            "gauge00=korvan_hydr!korvan_hydr, 0, 0\r\n");

  // A window without size_mm gets one right after its header.
  PanelEdit sized;
  sized.size = PanelSize{200, 100};
  EXPECT_EQ(edit_panel_text(kTwoWindows, "Window01", sized, known),
            kTwoWindows.substr(0, kTwoWindows.find("[Window01]")) +
                "[Window01]\r\nsize_mm=200,100\r\ngauge00=korvan_hydr!korvan_hydr, 0, 0\r\n");

  // Removing the last gauge line still puts new ones where it stood; new keys have two digits at least.
  PanelEdit replaced;
  // The new gauge gets key gauge01, not gauge00: the removed line still counts when the highest
  // number is sought.
  replaced.removed.push_back(8);
  replaced.added.push_back({.key = "", .module = "korvan_accel", .gauge = "korvan_accel", .x = 0, .y = 0});
  EXPECT_EQ(edit_panel_text(kTwoWindows, "Window01", replaced, known),
            kTwoWindows.substr(0, kTwoWindows.find("gauge00=korvan_hydr")) +
                "gauge01=korvan_accel!korvan_accel, 0, 0\r\n");
}

TEST(PanelEdit, RefusesBadLayoutsWhole) {
  struct Bad {
    const char* name;
    PanelEdit edit;
  };
  std::vector<Bad> cases;
  auto with = [&](const char* name, auto change) {
    PanelEdit edit;
    // A good move beside the bad part: refused together.
    edit.moves.push_back({.line = 3, .x = 15});
    change(edit);
    cases.push_back({name, edit});
  };
  with("negative width", [](PanelEdit& e) { e.moves.push_back({.line = 4, .width = -1, .height = 10}); });
  with("zero height", [](PanelEdit& e) { e.moves[0].height = 0; });
  with("past the largest picture", [](PanelEdit& e) { e.moves[0].width = 8193; });
  with("window past the largest picture", [](PanelEdit& e) { e.size = PanelSize{8193, 100}; });
  with("negative window", [](PanelEdit& e) { e.size = PanelSize{100, -3}; });
  with("far away", [](PanelEdit& e) { e.moves[0].y = 100001; });
  with("only one new size", [](PanelEdit& e) { e.moves.push_back({.line = 4, .width = 10}); });
  with("not a gauge line", [](PanelEdit& e) { e.moves.push_back({.line = 2, .x = 1}); });
  with("another window's line", [](PanelEdit& e) { e.removed.push_back(8); });
  with("past the end", [](PanelEdit& e) { e.removed.push_back(99); });
  with("moved twice", [](PanelEdit& e) { e.moves.push_back({.line = 3, .x = 1}); });
  with("moved and removed", [](PanelEdit& e) { e.removed.push_back(3); });
  with("every gauge removed", [](PanelEdit& e) {
    // The good move goes first, or the edit would also be moving a line it removes, and that could
    // be the reason for the refusal.
    e.moves.clear();
    e.removed = {3, 4};
  });
  with("unknown gauge", [](PanelEdit& e) { e.added.push_back({.key = "", .module = "korvan_x", .gauge = "other", .x = 0}); });
  with("path as module", [](PanelEdit& e) {
    e.added.push_back({.key = "", .module = "../korvan_hydr", .gauge = "../korvan_hydr"});
  });
  with("new gauge too large", [](PanelEdit& e) {
    e.added.push_back({.key = "", .module = "korvan_hydr", .gauge = "korvan_hydr", .width = 9000, .height = 10});
  });
  // Accepts any name, so in the path case the refusal has to come from edit_panel_text itself.
  // With known, the "../" would fail the prefix check and the case would prove nothing about
  // paths.
  auto anything = [](const std::string&, const std::string&) { return true; };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder's own check is not the only guard: a path is never a module.
    EXPECT_THROW(edit_panel_text(kTwoWindows, "Window00", c.edit, std::string(c.name) == "path as module"
                                                                      ? gaugehost::KnownGauge(anything)
                                                                      : gaugehost::KnownGauge(known)),
                 HostError);
  }
}

}  // namespace
}  // namespace panel_edit_test
