#include "host/serve/layout_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "host/draw/panel.h"
#include "host/draw/png.h"
#include "tests/host/serve/served_gauges.h"
#include "tests/support/test_support.h"

namespace gaugehost::serve::layout_api_test {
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
  static ordered_json answer(const LayoutResult& result) {
    if (auto* refusal = std::get_if<LayoutRefusal>(&result)) {
      ADD_FAILURE() << refusal->error.status << " " << refusal->error.message;
      return {};
    }
    return std::get<ordered_json>(result);
  }
  static LayoutRefusal refusal(const LayoutResult& result) {
    EXPECT_TRUE(std::holds_alternative<LayoutRefusal>(result));
    if (auto* refused = std::get_if<LayoutRefusal>(&result)) return *refused;
    return {{0, "", ""}, Conflict::none};
  }
  static LayoutEdit parsed(const std::string& body) {
    auto edit = parse_layout_edit(body);
    if (auto* error = std::get_if<ApiError>(&edit)) ADD_FAILURE() << error->message;
    return std::get<LayoutEdit>(edit);
  }
  // An edit made against the layout as it stands: its revision, and each
  // gauge named by "$" and its served name ("$korvan_flaps") given its id.
  static LayoutResult change(LayoutEditor& layout, const std::string& body) {
    ordered_json edit = ordered_json::parse(body);
    std::function<void(ordered_json&)> name_ids = [&](ordered_json& value) {
      if (value.is_string() && value.get<std::string>().starts_with("$")) {
        value = id_of(layout, value.get<std::string>().substr(1));
      }
      if (value.is_structured()) {
        for (auto& item : value) name_ids(item);
      }
    };
    name_ids(edit);
    edit["revision"] = layout.revision();
    return layout.edit(parsed(edit.dump()));
  }
  static GaugeId id_of(const LayoutEditor& layout, const std::string& gauge) {
    const ordered_json view = layout.view();
    for (const auto& placed : view["gauges"]) {
      if (placed["gauge"] == gauge) return placed["id"];
    }
    ADD_FAILURE() << "no " << gauge << " in the layout";
    return 0;
  }
  static LayoutStep now(const LayoutEditor& layout, bool overwrite = false) { return {layout.revision(), overwrite}; }
  testsupport::TempDir dir_;
};

TEST_F(LayoutEditing, TheWindowPictureIsTheSheetOfTheEditedText) {
  Workbench bench(options());
  LayoutEditor layout(bench, options(), false);
  ordered_json view = layout.view();
  ASSERT_EQ(view["gauges"].size(), 2u);
  EXPECT_EQ(view["gauges"][0]["line"], 4);
  EXPECT_NE(view["gauges"][0]["id"], view["gauges"][1]["id"]);
  EXPECT_EQ(view["gauges"][0]["width"], 200);  // no size in the file: the gauge's own
  EXPECT_EQ(view["gauges"][0]["sized"], false);
  EXPECT_EQ(view["size"], ordered_json::array({300, 220}));

  // The oil pressure gauge 50 right and resized, and the window made larger.
  view = answer(change(layout, R"({"gauges": [{"id": "$korvan_oilpress", "x": 50, "width": 150, "height": 150}], "size": [320, 230]})"));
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
  ordered_json view = answer(change(layout, R"({"add": [{"gauge": "korvan_oilpress", "x": 5, "y": 6}]})"));
  ASSERT_EQ(view["gauges"].size(), 3u);
  EXPECT_EQ(view["gauges"][2]["line"], 6);
  EXPECT_EQ(view["gauges"][2]["gauge"], "korvan_oilpress_gauge02");
  EXPECT_TRUE(bench.is_gauge("korvan_oilpress_gauge02"));
  EXPECT_EQ(bench.state()["gauges"]["korvan_oilpress_gauge02"]["error"], nullptr);
  const std::string added = layout.text();

  view = answer(change(layout, R"({"remove": ["$korvan_oilpress"]})"));
  EXPECT_FALSE(bench.is_gauge("korvan_oilpress"));
  EXPECT_EQ(view["gauges"].size(), 2u);

  view = answer(layout.undo(now(layout)));
  EXPECT_EQ(view["text"], added);
  EXPECT_TRUE(bench.is_gauge("korvan_oilpress"));
  view = answer(layout.undo(now(layout)));
  EXPECT_EQ(view["text"], kPanel);
  EXPECT_EQ(view["undo"], false);
  EXPECT_FALSE(bench.is_gauge("korvan_oilpress_gauge02"));
  EXPECT_EQ(refusal(layout.undo(now(layout))).error.status, 409);
  view = answer(layout.redo(now(layout)));
  EXPECT_EQ(view["text"], added);
  // A new edit drops what could be redone.
  answer(change(layout, R"({"gauges": [{"id": "$korvan_flaps", "y": 0}]})"));
  EXPECT_EQ(layout.view()["redo"], false);
}

// Undo keeps whole panel files, so a large one keeps fewer steps: as many
// as fit in kMostUndoBytes, the oldest dropped first.
TEST_F(LayoutEditing, UndoHoldsAtMostItsBytesOfALargePanelFile) {
  std::string large = kPanel + std::string(kMostUndoBytes / 17, ';') + "\r\n";  // a comment of near 1 MB
  std::ofstream(panel_path(), std::ios::binary | std::ios::trunc) << large;
  Workbench bench(options());
  LayoutEditor layout(bench, options(), false);
  for (int x = 1; x <= 20; ++x) {
    answer(change(layout, R"({"gauges": [{"id": "$korvan_flaps", "x": )" + std::to_string(200 + x) + "}]}"));
  }
  int undone = 0;
  while (layout.view()["undo"] == true) {
    answer(layout.undo(now(layout)));
    ++undone;
  }
  // As many steps as fit, each its text and its two gauges' ids, the served one among them.
  EXPECT_EQ(undone + 1, static_cast<int>(kMostUndoBytes / (layout.text().size() + 2 * sizeof(GaugeId))));
  EXPECT_LT(undone, 20);
  EXPECT_NE(layout.text().find("korvan_flaps, " + std::to_string(200 + 20 - undone) + ","), std::string::npos);
}

TEST_F(LayoutEditing, BadEditsChangeNothing) {
  Workbench bench(options());
  LayoutEditor layout(bench, options(), true);
  const std::uint64_t revision = layout.revision();
  for (const char* body : {R"({"gauges": [{"id": "$korvan_oilpress", "x": 9, "width": -1, "height": 10}]})",
                           R"({"gauges": [{"id": "$korvan_oilpress", "x": 9, "width": 8193}]})",
                           R"({"size": [0, 100]})",
                           R"({"add": [{"gauge": "korvan_nothing"}]})",
                           R"({"add": [{"gauge": "../korvan_oilpress"}]})",
                           R"({"gauges": [{"id": "$korvan_oilpress", "x": 9}], "remove": [999]})",
                           R"({"gauges": [{"id": "$korvan_oilpress", "x": 9}, {"id": "$korvan_oilpress", "y": 9}]})",
                           R"({"gauges": [{"id": "$korvan_oilpress", "x": 9}], "remove": ["$korvan_oilpress"]})",
                           R"({"remove": ["$korvan_oilpress", "$korvan_flaps"]})"}) {
    SCOPED_TRACE(body);
    LayoutRefusal refused = refusal(change(layout, body));
    EXPECT_EQ(refused.error.status, 400);
    EXPECT_EQ(refused.conflict, Conflict::none);
    EXPECT_EQ(layout.text(), kPanel);
    EXPECT_EQ(layout.revision(), revision);
    EXPECT_EQ(bench.panel()["gauges"][0]["x"], 0);
  }
  for (const char* body : {"", "[]", R"({"move": []})", R"({"size": [300, 200]})", R"({"revision": -1})",
                           R"({"revision": 1.5})", R"({"revision": "1"})", R"({"revision": 9007199254740992})",
                           R"({"revision": 1, "size": [1]})", R"({"revision": 1, "size": [1, 2.5]})",
                           R"({"revision": 1, "gauges": [{"x": 1}]})", R"({"revision": 1, "gauges": [{"line": 4, "x": 1}]})",
                           R"({"revision": 1, "gauges": [{"id": -1, "x": 1}]})", R"({"revision": 1, "gauges": {"id": 1}})",
                           R"({"revision": 1, "remove": ["1"]})", R"({"revision": 1, "add": [{"x": 1}]})",
                           R"({"revision": 1, "gauges": [{"id": 1, "x": 1e300}]})",
                           R"({"revision": 1, "gauges": [{"id": 1, "x": 99999999999999999999}]})"}) {
    SCOPED_TRACE(body);
    auto edit = parse_layout_edit(body);
    ASSERT_TRUE(std::holds_alternative<ApiError>(edit));
    EXPECT_EQ(std::get<ApiError>(edit).status, 400);
  }
  // The steps' bodies: a revision, and for a save whether it may write over the file.
  const struct {
    const char* body;
    bool takes_overwrite;
    std::optional<LayoutStep> step;
  } steps[] = {
      {R"({"revision": 7})", false, LayoutStep{7, false}},
      {R"({"revision": 7, "overwrite": true})", true, LayoutStep{7, true}},
      {R"({"revision": 7, "overwrite": false})", true, LayoutStep{7, false}},
      {R"({"revision": 7, "overwrite": true})", false, std::nullopt},
      {R"({"revision": 7, "overwrite": 1})", true, std::nullopt},
      {"", false, std::nullopt},
      {"{}", true, std::nullopt},
      {R"({"revision": null})", false, std::nullopt},
      {"[7]", false, std::nullopt},
      {"{", false, std::nullopt},
  };
  for (const auto& c : steps) {
    SCOPED_TRACE(c.body);
    auto step = parse_layout_step(c.body, c.takes_overwrite);
    if (!c.step) {
      ASSERT_TRUE(std::holds_alternative<ApiError>(step));
      EXPECT_EQ(std::get<ApiError>(step).status, 400);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<LayoutStep>(step)) << std::get<ApiError>(step).message;
    EXPECT_EQ(std::get<LayoutStep>(step).revision, c.step->revision);
    EXPECT_EQ(std::get<LayoutStep>(step).overwrite, c.step->overwrite);
  }
}

// Every number of an edit is checked against its range as given, at both
// ends of the 64-bit integers too: none may wrap into a small number.
TEST(LayoutEditBody, NumbersAreInRangeExactlyAtEveryEdge) {
  const struct {
    const char* number;
    std::optional<int> taken;  // none: refused
  } numbers[] = {
      {"-9223372036854775808", std::nullopt}, {"-9223372036854775807", std::nullopt},
      {"-1000001", std::nullopt},             {"-1000000", -1000000},
      {"0", 0},                               {"1000000", 1000000},
      {"1000001", std::nullopt},              {"9223372036854775807", std::nullopt},
      {"9223372036854775808", std::nullopt},  {"18446744073709551615", std::nullopt},
  };
  // Where a number may stand, and how to read it back from the parsed edit.
  const struct {
    const char* before;
    const char* after;
    int (*read)(const LayoutEdit&);
  } places[] = {
      {R"({"revision": 1, "gauges": [{"id": 1, "x": )", "}]}", [](const LayoutEdit& e) { return *e.moves.at(0).x; }},
      {R"({"revision": 1, "gauges": [{"id": 1, "y": )", "}]}", [](const LayoutEdit& e) { return *e.moves.at(0).y; }},
      {R"({"revision": 1, "gauges": [{"id": 1, "width": )", ", \"height\": 1}]}",
       [](const LayoutEdit& e) { return *e.moves.at(0).width; }},
      {R"({"revision": 1, "gauges": [{"id": 1, "width": 1, "height": )", "}]}",
       [](const LayoutEdit& e) { return *e.moves.at(0).height; }},
      {R"({"revision": 1, "add": [{"gauge": "korvan_flaps", "x": )", "}]}",
       [](const LayoutEdit& e) { return e.added.at(0).x; }},
      {R"({"revision": 1, "add": [{"gauge": "korvan_flaps", "y": )", "}]}",
       [](const LayoutEdit& e) { return e.added.at(0).y; }},
      {R"({"revision": 1, "size": [)", ", 5]}", [](const LayoutEdit& e) { return e.size->width; }},
      {R"({"revision": 1, "size": [5, )", "]}", [](const LayoutEdit& e) { return e.size->height; }},
  };
  for (const auto& place : places) {
    for (const auto& number : numbers) {
      std::string body = std::string(place.before) + number.number + place.after;
      SCOPED_TRACE(body);
      auto edit = parse_layout_edit(body);
      if (!number.taken) {
        ASSERT_TRUE(std::holds_alternative<ApiError>(edit));
        EXPECT_EQ(std::get<ApiError>(edit).status, 400);
        EXPECT_NE(std::get<ApiError>(edit).message.find("out of range"), std::string::npos);
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<LayoutEdit>(edit)) << std::get<ApiError>(edit).message;
      EXPECT_EQ(place.read(std::get<LayoutEdit>(edit)), *number.taken);
    }
  }
}

// An edit that would put more gauges in the window than it holds is refused
// whole, counting every add of the one request; nothing loads.
TEST_F(LayoutEditing, AnEditPastTheGaugesAWindowHoldsChangesNothing) {
  Workbench bench(options());
  LayoutEditor layout(bench, options(), true);
  const std::uint64_t revision = layout.revision();
  const std::size_t placed = bench.panel()["gauges"].size();
  auto adds = [](std::size_t count, const std::string& rest = "") {
    std::string body = R"({"add": [)";
    for (std::size_t i = 0; i < count; ++i) body += std::string(i ? "," : "") + R"({"gauge": "korvan_flaps"})";
    return body + "]" + rest + "}";
  };
  const std::string most = std::to_string(kMostGaugesInWindow);
  const struct {
    std::string body;
    int status;
  } cases[] = {
      {adds(kMostGaugesInWindow - placed + 1), 422},
      {adds(kMostGaugesInWindow - placed + 1, R"(, "size": [400, 300])"), 422},
      // A removal makes room for one add only.
      {adds(kMostGaugesInWindow - placed + 2, R"(, "remove": ["$korvan_flaps"])"), 422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    LayoutRefusal refused = refusal(change(layout, c.body));
    EXPECT_EQ(refused.error.status, c.status);
    EXPECT_NE(refused.error.message.find("more than the " + most), std::string::npos) << refused.error.message;
    EXPECT_EQ(layout.text(), kPanel);
    EXPECT_EQ(layout.revision(), revision);
    EXPECT_EQ(bench.panel()["gauges"].size(), placed);
  }
  // A list longer than a window's gauges is refused as it is read.
  for (const char* key : {"add", "gauges", "remove"}) {
    SCOPED_TRACE(key);
    ordered_json body = {{"revision", 1}, {key, ordered_json::array()}};
    for (std::size_t i = 0; i <= kMostGaugesInWindow; ++i) {
      body[key].push_back(key == std::string("add") ? ordered_json{{"gauge", "korvan_flaps"}}
                          : key == std::string("gauges") ? ordered_json{{"id", i}, {"x", 1}}
                                                         : ordered_json(i));
    }
    auto edit = parse_layout_edit(body.dump());
    ASSERT_TRUE(std::holds_alternative<ApiError>(edit));
    EXPECT_EQ(std::get<ApiError>(edit).status, 413);
    EXPECT_NE(std::get<ApiError>(edit).message.find(most), std::string::npos);
  }
  // Up to the most is taken.
  ordered_json view = answer(change(layout, adds(2)));
  EXPECT_EQ(view["gauges"].size(), placed + 2);
}

TEST_F(LayoutEditing, SavesOnlyWhenAllowedKeepingTheOldFile) {
  Workbench bench(options());
  {
    LayoutEditor refusing(bench, options(), false);
    answer(change(refusing, R"({"gauges": [{"id": "$korvan_oilpress", "x": 60}]})"));
    EXPECT_EQ(refusal(refusing.save(now(refusing))).error.status, 403);
    EXPECT_EQ(file_bytes(panel_path()), kPanel);
    EXPECT_FALSE(fs::exists(panel_path().string() + ".bak"));
  }
  LayoutEditor layout(bench, options(), true);
  answer(change(layout, R"({"gauges": [{"id": "$korvan_oilpress", "x": 60}]})"));
  EXPECT_EQ(layout.view()["saved"], false);
  const std::uint64_t revision = layout.revision();
  ordered_json view = answer(layout.save(now(layout)));
  EXPECT_EQ(view["revision"], revision);  // the layout is as it was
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
  answer(change(layout, R"({"gauges": [{"id": "$korvan_oilpress", "x": 60}]})"));
  answer(layout.save(now(layout)));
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
    answer(change(layout, R"({"gauges": [{"id": "$korvan_oilpress", "x": 70}]})"));
    // Saved over what is on disk now, so that it is the writer that refuses.
    LayoutRefusal refused = refusal(layout.save(now(layout, true)));
    EXPECT_EQ(refused.error.status, 500);
    EXPECT_EQ(refused.error.message, "cannot write " + panel_path().string() + ": " + c.reason);
    EXPECT_FALSE(fs::exists(panel_path().string() + ".bak"));
    EXPECT_EQ(layout.view()["saved"], false);
  }
  EXPECT_EQ(file_bytes(victim), "precious");
  EXPECT_EQ(file_bytes(panel_path()), saved);
  EXPECT_EQ(fs::status(panel_path()).permissions(), fs::perms(0444));
}

// Two pages of one layout: one removes a gauge, which moves the lines of the
// ones after it; the other, still showing the old layout, moves one of them.
TEST_F(LayoutEditing, AnEditNamesItsGaugeByIdAndTheRevisionItSaw) {
  const std::string panel =
      "[Window00]\n"
      "gauge00=korvan_oilpress!korvan_oilpress, 0, 0\n"
      "gauge01=korvan_flaps!korvan_flaps, 210, 0\n"
      "gauge02=korvan_fuelpress!korvan_fuelpress, 300, 0\n"
      "gauge03=korvan_radcomp!korvan_radcomp, 510, 0\n";
  std::ofstream(panel_path(), std::ios::binary) << panel;
  Workbench bench(options());
  LayoutEditor layout(bench, options(), false);
  const ordered_json seen = layout.view();  // what the second page shows
  const GaugeId oil = id_of(layout, "korvan_oilpress"), fuel = id_of(layout, "korvan_fuelpress");
  const GaugeId radio = id_of(layout, "korvan_radcomp");

  ordered_json removed = answer(change(layout, R"({"remove": ["$korvan_oilpress"]})"));
  EXPECT_EQ(removed["revision"], seen["revision"].get<std::uint64_t>() + 1);
  const std::string after_removal = layout.text();
  // The old layout's fuel pressure line now holds the radio compass: the old revision is refused whole.
  std::string stale_move = R"({"revision": )" + seen["revision"].dump() + R"(, "gauges": [{"id": )" +
                           std::to_string(fuel) + R"(, "x": 333}]})";
  LayoutRefusal refused = refusal(layout.edit(parsed(stale_move)));
  EXPECT_EQ(refused.error.status, 409);
  EXPECT_EQ(refused.conflict, Conflict::revision);
  EXPECT_EQ(layout.text(), after_removal);
  EXPECT_EQ(layout.revision(), removed["revision"]);

  // At the current revision the id still names the fuel pressure gauge, on its new line.
  ordered_json moved = answer(change(layout, R"({"gauges": [{"id": "$korvan_fuelpress", "x": 333}]})"));
  EXPECT_NE(moved["text"].get<std::string>().find("korvan_fuelpress, 333, 0\n"), std::string::npos);
  EXPECT_NE(moved["text"].get<std::string>().find("korvan_radcomp, 510, 0\n"), std::string::npos);
  EXPECT_EQ(id_of(layout, "korvan_fuelpress"), fuel);
  EXPECT_EQ(id_of(layout, "korvan_radcomp"), radio);
  // The removed gauge's id names nothing now, even at the current revision.
  refused = refusal(change(layout, R"({"gauges": [{"id": )" + std::to_string(oil) + R"(, "x": 5}]})"));
  EXPECT_EQ(refused.error.status, 400);
  EXPECT_NE(refused.error.message.find("no gauge of id " + std::to_string(oil)), std::string::npos);

  // Undo brings the gauge back under its id; an added gauge never takes an old one.
  answer(layout.undo(now(layout)));
  answer(layout.undo(now(layout)));
  EXPECT_EQ(layout.text(), panel);
  EXPECT_EQ(layout.view()["gauges"], seen["gauges"]);
  answer(change(layout, R"({"add": [{"gauge": "korvan_flaps"}]})"));
  std::set<GaugeId> ids;
  const ordered_json view = layout.view();
  for (const auto& gauge : view["gauges"]) ids.insert(gauge["id"].get<GaugeId>());
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_TRUE(ids.count(oil));
  EXPECT_GT(*ids.rbegin(), std::max({oil, fuel, radio}));
}

// Every request that changes the layout or saves it, made against the
// revision before the current one: refused as a conflict, nothing changed.
TEST_F(LayoutEditing, RequestsAgainstAnOldRevisionChangeNothing) {
  Workbench bench(options());
  LayoutEditor layout(bench, options(), true);
  const std::uint64_t first = layout.revision();
  answer(change(layout, R"({"gauges": [{"id": "$korvan_oilpress", "x": 60}]})"));
  answer(change(layout, R"({"gauges": [{"id": "$korvan_oilpress", "x": 70}]})"));
  answer(layout.undo(now(layout)));  // a step each way to take
  EXPECT_EQ(layout.revision(), first + 3);
  const std::string text = layout.text();
  const ordered_json before = layout.view();
  const LayoutStep old{layout.revision() - 1, true};
  const struct {
    const char* what;
    std::function<LayoutResult()> request;
  } requests[] = {
      {"an edit", [&] { return layout.edit(parsed(R"({"revision": )" + std::to_string(old.revision) + R"(, "size": [400, 300]})")); }},
      {"undo", [&] { return layout.undo(old); }},
      {"redo", [&] { return layout.redo(old); }},
      {"reload", [&] { return layout.reload(old); }},
      {"save, even over the file", [&] { return layout.save(old); }},
  };
  for (const auto& c : requests) {
    SCOPED_TRACE(c.what);
    LayoutRefusal refused = refusal(c.request());
    EXPECT_EQ(refused.error.status, 409);
    EXPECT_EQ(refused.conflict, Conflict::revision);
    EXPECT_NE(refused.error.message.find("revision " + std::to_string(old.revision + 1)), std::string::npos);
    EXPECT_EQ(layout.view(), before);
    EXPECT_EQ(bench.panel()["gauges"][0]["x"], 60);
    EXPECT_EQ(file_bytes(panel_path()), kPanel);
    EXPECT_FALSE(fs::exists(panel_path().string() + ".bak"));
  }
  EXPECT_EQ(layout.text(), text);
}

// The file edited by hand after the server read it: a save would lose that
// edit, so it is refused until the page says to write over it.
TEST_F(LayoutEditing, SaveRefusesToWriteOverAFileChangedOnDisk) {
  const std::string commented = kPanel + "; the new overhead panel\r\n";
  const std::string windowed = kPanel + "\r\n[Window02]\r\ngauge00=korvan_flaps!korvan_flaps, 0, 0\r\n";
  const struct {
    const char* what;
    std::optional<std::string> disk;  // none: the file removed
  } changes[] = {{"a comment added", commented}, {"a window added", windowed}, {"the file removed", std::nullopt}};
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    std::ofstream(panel_path(), std::ios::binary | std::ios::trunc) << kPanel;
    fs::remove(panel_path().string() + ".bak");
    Workbench bench(options());
    LayoutEditor layout(bench, options(), true);
    answer(change(layout, R"({"gauges": [{"id": "$korvan_flaps", "y": 20}]})"));
    if (c.disk) {
      std::ofstream(panel_path(), std::ios::binary | std::ios::trunc) << *c.disk;
    } else {
      fs::remove(panel_path());
    }
    LayoutRefusal refused = refusal(layout.save(now(layout)));
    EXPECT_EQ(refused.error.status, 409);
    EXPECT_EQ(refused.conflict, Conflict::file);
    EXPECT_EQ(fs::exists(panel_path()), c.disk.has_value());
    if (c.disk) EXPECT_EQ(file_bytes(panel_path()), *c.disk);
    EXPECT_FALSE(fs::exists(panel_path().string() + ".bak"));
    EXPECT_EQ(layout.view()["saved"], false);

    // Written over on the page's word: the hand edit is the backup.
    ordered_json saved = answer(layout.save(now(layout, true)));
    EXPECT_EQ(saved["saved"], true);
    EXPECT_EQ(file_bytes(panel_path()), layout.text());
    EXPECT_EQ(fs::exists(panel_path().string() + ".bak"), c.disk.has_value());
    if (c.disk) EXPECT_EQ(file_bytes(panel_path().string() + ".bak"), *c.disk);
    // What it wrote is now the file as last saved: the next save needs no leave.
    answer(change(layout, R"({"gauges": [{"id": "$korvan_flaps", "y": 30}]})"));
    answer(layout.save(now(layout)));
    EXPECT_EQ(file_bytes(panel_path()), layout.text());
  }
}

TEST_F(LayoutEditing, ReloadTakesTheFileFromDiskAsAStepUndoTakesBack) {
  Workbench bench(options());
  LayoutEditor layout(bench, options(), true);
  answer(change(layout, R"({"gauges": [{"id": "$korvan_flaps", "y": 20}]})"));
  const std::string edited = layout.text();
  const GaugeId flaps = id_of(layout, "korvan_flaps");

  for (const char* bad : {"[Window00]\r\nsize_mm=300,220\r\n", "[Window00]\r\ngauge00=korvan_flaps!korvan_flaps, x, 0\r\n"}) {
    SCOPED_TRACE(bad);
    std::ofstream(panel_path(), std::ios::binary | std::ios::trunc) << bad;
    const ordered_json before = layout.view();
    LayoutRefusal refused = refusal(layout.reload(now(layout)));
    EXPECT_EQ(refused.error.status, 422);
    EXPECT_EQ(layout.view(), before);
  }

  const std::string hand_edited = "; moved by hand\r\n" + kPanel.substr(kPanel.find("[Window00]"));
  std::ofstream(panel_path(), std::ios::binary | std::ios::trunc) << hand_edited;
  const std::uint64_t revision = layout.revision();
  ordered_json view = answer(layout.reload(now(layout)));
  EXPECT_EQ(view["text"], hand_edited);
  EXPECT_EQ(view["saved"], true);
  EXPECT_EQ(view["revision"], revision + 1);
  EXPECT_NE(id_of(layout, "korvan_flaps"), flaps);  // other lines: other ids
  EXPECT_EQ(bench.panel()["gauges"][1]["y"], 10);

  // The edit the reload dropped is one undo away, and saving it writes over
  // nothing unseen: the file is as last read.
  view = answer(layout.undo(now(layout)));
  EXPECT_EQ(view["text"], edited);
  EXPECT_EQ(id_of(layout, "korvan_flaps"), flaps);
  answer(layout.save(now(layout)));
  EXPECT_EQ(file_bytes(panel_path()), edited);
  EXPECT_EQ(file_bytes(panel_path().string() + ".bak"), hand_edited);
}

TEST_F(LayoutEditing, WithoutAPanelFileTheSideBySidePanelIsEditedButNotSaved) {
  Workbench bench(options(false));
  LayoutEditor layout(bench, options(false), true);
  ordered_json view = layout.view();
  EXPECT_EQ(view["file"], nullptr);
  EXPECT_EQ(view["gauges"].size(), std::size(kServedWords));
  EXPECT_TRUE(view["text"].get<std::string>().starts_with("[Window00]\nsize_mm="));
  answer(change(layout, R"({"gauges": [{"id": "$korvan_altimeter", "y": 40}]})"));
  EXPECT_EQ(bench.panel()["gauges"][0]["y"], 40);
  EXPECT_EQ(refusal(layout.save(now(layout))).error.status, 403);
  EXPECT_EQ(refusal(layout.reload(now(layout))).error.status, 403);
}

}  // namespace
}  // namespace gaugehost::serve::layout_api_test
