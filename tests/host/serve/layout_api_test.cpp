#include "host/serve/layout_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "host/draw/panel.h"
#include "host/draw/png.h"
#include "tests/host/serve/served_gauges.h"
#include "tests/support/test_support.h"

namespace gaugehost::serve {
namespace {

namespace fs = std::filesystem;
using testsupport::file_bytes;
using nlohmann::ordered_json;

const std::string kPanel =
    "; the trainer's panel\r\n"
    "[Window00]\r\n"
    "size_mm=300,220\r\n"
    "gauge00=korvan_oilpress!korvan_oilpress, 0, 10\r\n"
    "gauge01=korvan_flaps!korvan_flaps, 210, 10, 50, 200\r\n"
    "\r\n"
    "[Window01]\r\n"
    "gauge00=korvan_hydr!korvan_hydr, 0, 0\r\n";

class LayoutEditing : public ::testing::Test {
 protected:
  void SetUp() override {
    copy_served_gauges(dir_.path());
    std::ofstream(panel_path(), std::ios::binary) << kPanel;
  }
  fs::path panel_path() const { return dir_.path() / "panel.cfg"; }
  WorkbenchOptions options(bool with_layout = true) const {
    return {.directory = dir_.path().string(),
            .layout = with_layout ? std::optional(panel_path().string()) : std::nullopt,
            .window = "Window00"};
  }
  static ordered_json answer(std::variant<ordered_json, ApiError> result) {
    if (auto* error = std::get_if<ApiError>(&result)) ADD_FAILURE() << error->status << " " << error->message;
    return std::get<ordered_json>(result);
  }
  static PanelEdit parsed(const std::string& body) {
    auto edit = parse_layout_edit(body);
    if (auto* error = std::get_if<ApiError>(&edit)) ADD_FAILURE() << error->message;
    return std::get<PanelEdit>(edit);
  }
  testsupport::TempDir dir_;
};

TEST_F(LayoutEditing, TheWindowPictureIsTheSheetOfTheEditedText) {
  Workbench bench(options());
  LayoutEditor layout(bench, options(), false);
  ordered_json view = layout.view();
  ASSERT_EQ(view["gauges"].size(), 2u);
  EXPECT_EQ(view["gauges"][0]["line"], 4);
  EXPECT_EQ(view["gauges"][0]["width"], 200);  // no size in the file: the gauge's own
  EXPECT_EQ(view["gauges"][0]["sized"], false);
  EXPECT_EQ(view["size"], ordered_json::array({300, 220}));

  // The oil pressure gauge 50 right and resized, and the window made larger.
  view = answer(layout.edit(parsed(R"({"gauges": [{"line": 4, "x": 50, "width": 150, "height": 150}], "size": [320, 230]})")));
  EXPECT_EQ(view["text"], "; the trainer's panel\r\n[Window00]\r\nsize_mm=320,230\r\n"
                          "gauge00=korvan_oilpress!korvan_oilpress, 50, 10, 150, 150\r\n" +
                              kPanel.substr(kPanel.find("gauge01")));
  EXPECT_EQ(bench.panel()["gauges"][0]["x"], 50);  // the served panel follows at once
  bench.frame(Clock::now());
  ASSERT_EQ(bench.state()["gauges"]["korvan_oilpress"]["error"], nullptr);  // and keeps running

  std::vector<std::pair<ID32, double>> variables;
  const auto state = bench.state();
  for (const auto& [token, value] : state["variables"].items()) variables.emplace_back(std::stoul(token), value);
  PanelWindow saved = parse_panel_window(layout.text(), "Window00");
  Canvas sheet = draw_panel(saved.places, dir_.path().string(), variables, kNoGround, saved.size);
  auto window = bench.window_png();
  ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(window));
  EXPECT_TRUE(std::get<std::vector<std::uint8_t>>(window) == encode_png(sheet));
}

TEST_F(LayoutEditing, AddRemoveUndoRedo) {
  Workbench bench(options());
  LayoutEditor layout(bench, options(), false);
  // A second place of one gauge runs as a gauge of its own.
  ordered_json view = answer(layout.edit(parsed(R"({"add": [{"gauge": "korvan_oilpress", "x": 5, "y": 6}]})")));
  ASSERT_EQ(view["gauges"].size(), 3u);
  EXPECT_EQ(view["gauges"][2]["line"], 6);
  EXPECT_EQ(view["gauges"][2]["gauge"], "korvan_oilpress_gauge02");
  EXPECT_TRUE(bench.is_gauge("korvan_oilpress_gauge02"));
  EXPECT_EQ(bench.state()["gauges"]["korvan_oilpress_gauge02"]["error"], nullptr);
  const std::string added = layout.text();

  view = answer(layout.edit(parsed(R"({"remove": [4]})")));
  EXPECT_FALSE(bench.is_gauge("korvan_oilpress"));
  EXPECT_EQ(view["gauges"].size(), 2u);

  view = answer(layout.undo());
  EXPECT_EQ(view["text"], added);
  EXPECT_TRUE(bench.is_gauge("korvan_oilpress"));
  view = answer(layout.undo());
  EXPECT_EQ(view["text"], kPanel);
  EXPECT_EQ(view["undo"], false);
  EXPECT_FALSE(bench.is_gauge("korvan_oilpress_gauge02"));
  EXPECT_EQ(std::get<ApiError>(layout.undo()).status, 409);
  view = answer(layout.redo());
  EXPECT_EQ(view["text"], added);
  // A new edit drops what could be redone.
  answer(layout.edit(parsed(R"({"gauges": [{"line": 5, "y": 0}]})")));
  EXPECT_EQ(layout.view()["redo"], false);
}

TEST_F(LayoutEditing, BadEditsChangeNothing) {
  Workbench bench(options());
  LayoutEditor layout(bench, options(), true);
  for (const char* body : {R"({"gauges": [{"line": 4, "x": 9, "width": -1, "height": 10}]})",
                           R"({"gauges": [{"line": 4, "x": 9, "width": 8193}]})",
                           R"({"size": [0, 100]})",
                           R"({"add": [{"gauge": "korvan_nothing"}]})",
                           R"({"add": [{"gauge": "../korvan_oilpress"}]})",
                           R"({"gauges": [{"line": 4, "x": 9}], "remove": [8]})",
                           R"({"remove": [4, 5]})"}) {
    SCOPED_TRACE(body);
    auto result = layout.edit(parsed(body));
    ASSERT_TRUE(std::holds_alternative<ApiError>(result));
    EXPECT_EQ(std::get<ApiError>(result).status, 400);
    EXPECT_EQ(layout.text(), kPanel);
    EXPECT_EQ(bench.panel()["gauges"][0]["x"], 0);
  }
  for (const char* body : {"", "[]", R"({"move": []})", R"({"size": [1]})", R"({"size": [1, 2.5]})",
                           R"({"gauges": [{"x": 1}]})", R"({"gauges": {"line": 4}})", R"({"remove": ["4"]})",
                           R"({"add": [{"x": 1}]})", R"({"gauges": [{"line": 4, "x": 1e300}]})",
                           R"({"gauges": [{"line": 4, "x": 99999999999999999999}]})"}) {
    SCOPED_TRACE(body);
    auto edit = parse_layout_edit(body);
    ASSERT_TRUE(std::holds_alternative<ApiError>(edit));
    EXPECT_EQ(std::get<ApiError>(edit).status, 400);
  }
}

TEST_F(LayoutEditing, SavesOnlyWhenAllowedKeepingTheOldFile) {
  Workbench bench(options());
  {
    LayoutEditor refusing(bench, options(), false);
    answer(refusing.edit(parsed(R"({"gauges": [{"line": 4, "x": 60}]})")));
    EXPECT_EQ(std::get<ApiError>(refusing.save()).status, 403);
    EXPECT_EQ(file_bytes(panel_path()), kPanel);
    EXPECT_FALSE(fs::exists(panel_path().string() + ".bak"));
  }
  LayoutEditor layout(bench, options(), true);
  answer(layout.edit(parsed(R"({"gauges": [{"line": 4, "x": 60}]})")));
  EXPECT_EQ(layout.view()["saved"], false);
  ordered_json view = answer(layout.save());
  EXPECT_EQ(view["saved"], true);
  EXPECT_EQ(file_bytes(panel_path()), layout.text());
  EXPECT_EQ(file_bytes(panel_path().string() + ".bak"), kPanel);
  // Nothing else is left in the folder: no temporary file.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 2 + static_cast<int>(std::size(kServedWords)));  // panel, .bak, modules
}

// A private panel file stays private, and so is its first backup. A panel
// file swapped for a link after it was read is not written through, nor is a
// read-only one replaced; neither leaves a backup.
TEST_F(LayoutEditing, SavingKeepsTheFilesModeAndRefusesLinksAndReadOnlyFiles) {
  fs::permissions(panel_path(), fs::perms(0600));
  Workbench bench(options());
  LayoutEditor layout(bench, options(), true);
  answer(layout.edit(parsed(R"({"gauges": [{"line": 4, "x": 60}]})")));
  answer(layout.save());
  EXPECT_EQ(fs::status(panel_path()).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(panel_path().string() + ".bak").permissions(), fs::perms(0600));
  fs::remove(panel_path().string() + ".bak");
  const std::string saved = file_bytes(panel_path());

  fs::path victim = dir_.path() / "victim.txt";
  const struct {
    std::string name;
    std::function<void()> change;
    std::string reason;
  } refused[] = {
      {"a link",
       [&] {
         std::ofstream(victim) << "precious";
         fs::rename(panel_path(), dir_.path() / "real.cfg");
         fs::create_symlink(victim, panel_path());
       },
       "it is a symbolic link; not written through"},
      {"read-only",
       [&] {
         fs::remove(panel_path());
         fs::rename(dir_.path() / "real.cfg", panel_path());
         fs::permissions(panel_path(), fs::perms(0444));
       },
       "it is read-only"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    c.change();
    answer(layout.edit(parsed(R"({"gauges": [{"line": 4, "x": 70}]})")));
    auto result = layout.save();
    ASSERT_TRUE(std::holds_alternative<ApiError>(result));
    EXPECT_EQ(std::get<ApiError>(result).status, 500);
    EXPECT_EQ(std::get<ApiError>(result).message, "cannot write " + panel_path().string() + ": " + c.reason);
    EXPECT_FALSE(fs::exists(panel_path().string() + ".bak"));
    EXPECT_EQ(layout.view()["saved"], false);
  }
  EXPECT_EQ(file_bytes(victim), "precious");
  EXPECT_EQ(file_bytes(panel_path()), saved);
  EXPECT_EQ(fs::status(panel_path()).permissions(), fs::perms(0444));
}

TEST_F(LayoutEditing, WithoutAPanelFileTheSideBySidePanelIsEditedButNotSaved) {
  Workbench bench(options(false));
  LayoutEditor layout(bench, options(false), true);
  ordered_json view = layout.view();
  EXPECT_EQ(view["file"], nullptr);
  EXPECT_EQ(view["gauges"].size(), std::size(kServedWords));
  EXPECT_TRUE(view["text"].get<std::string>().starts_with("[Window00]\nsize_mm="));
  answer(layout.edit(parsed(R"({"gauges": [{"line": 3, "y": 40}]})")));
  EXPECT_EQ(bench.panel()["gauges"][0]["y"], 40);
  EXPECT_EQ(std::get<ApiError>(layout.save()).status, 403);
}

}  // namespace
}  // namespace gaugehost::serve
