// The layout editor served for real, natively and under Wine: the saved
// panel file draws with `sheet` what the server showed, and the file is
// written only with --layout-writable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/serve/serve_client.h"
#include "tests/e2e/shell.h"
#include "tests/support/test_support.h"

namespace layout_e2e_test {
namespace {

namespace fs = std::filesystem;
using testsupport::file_bytes;
using namespace std::chrono_literals;
using nlohmann::json;
using serve_client::Http;
using serve_client::ServerProcess;

const std::string kPanel =
    "// laid out by hand\r\n"
    "[Window00]\r\n"
    "size_mm=470,220\r\n"
    "gauge00=korvan_oilpress!korvan_oilpress, 10, 10, 200, 200\r\n"
    "gauge01=korvan_flaps!korvan_flaps, 220, 10\r\n"
    "gauge02=korvan_hydr!korvan_hydr, 280, 10, 180, 180\r\n";

// The panel file in a folder of its own, named as dist/'s folder sees it.
struct PanelFile {
  // Binary mode writes kPanel's bytes unchanged, as the later comparisons need. The body can call
  // path() because dir is already constructed by then.
  PanelFile() { std::ofstream(path(), std::ios::binary) << kPanel; }
  fs::path path() const { return dir.path() / "panel.cfg"; }
  testsupport::TempDir dir;
};

json layout_of(Http& client) { return client.get("/api/layout").json(); }

// The id the layout gives `gauge`, 0 when it has none.
std::uint64_t id_of(const json& layout, const std::string& gauge) {
  for (const json& placed : layout["gauges"]) {
    if (placed["gauge"] == gauge) return placed["id"];
  }
  return 0;
}

// A body for the layout's current revision.
std::string at_revision(const json& layout, json body = json::object()) {
  body["revision"] = layout["revision"];
  return body.dump();
}

// The oil pressure gauge 50 right and smaller; the answer's text.
std::string move_and_resize(Http& client) {
  json layout = layout_of(client);
  json move = {{"gauges", {{{"id", id_of(layout, "korvan_oilpress")}, {"x", 60}, {"width", 150}, {"height", 150}}}}};
  serve_client::Reply moved = client.post("/api/layout", at_revision(layout, move));
  EXPECT_EQ(moved.status, 200) << moved.body;
  return moved.json()["text"];
}

// The saved file drawn by `sheet` at the variables the server ran with.
void expect_sheet_equals_window(const std::string& sheet_prefix, Http& client, const fs::path& panel,
                                const fs::path& scratch) {
  serve_client::Reply window = client.get("/api/layout/window.png");
  ASSERT_EQ(window.status, 200);
  std::string sets;
  // The server's current variables become options of the command, so both pictures are drawn from
  // the same values: a variable at 1.5 adds " --set name=1.5".
  for (const auto& [token, value] : client.get("/api/state").json()["variables"].items()) {
    sets += " --set " + token + "=" + value.dump();
  }
  fs::path png = scratch / "sheet.png";
  e2e::Outcome sheet = e2e::run(sheet_prefix + " sheet dist/gauges --layout '" + panel.string() + "'" + sets +
                                " --png '" + png.string() + "'");
  // A failed ASSERT leaves only this helper; the calling test runs on, already marked as failed.
  ASSERT_EQ(sheet.status, 0) << sheet.err;
  EXPECT_TRUE(file_bytes(png) == window.body) << "the saved file draws otherwise than the server showed it";
}

TEST(WorkbenchLayout, SavedOnlyWhenWritableAndDrawnAsShown) {
  PanelFile refused;
  {
    ServerProcess server({"serve", "dist/gauges", "--layout", refused.path().string(), "--port", "0"}, false, 30s);
    Http client(server.port());
    move_and_resize(client);
    serve_client::Reply save = client.post("/api/layout/save", at_revision(layout_of(client)));
    EXPECT_EQ(save.status, 403);
    EXPECT_NE(save.json()["error"].get<std::string>().find("--layout-writable"), std::string::npos);
    EXPECT_EQ(server.stop(), 0);
  }
  EXPECT_EQ(file_bytes(refused.path()), kPanel);
  EXPECT_FALSE(fs::exists(refused.path().string() + ".bak"));

  PanelFile panel;
  ServerProcess server({"serve", "dist/gauges", "--layout", panel.path().string(), "--layout-writable", "--port", "0"},
                       false, 30s);
  Http client(server.port());
  std::string text = move_and_resize(client);
  EXPECT_EQ(client.post("/api/layout/save", at_revision(layout_of(client))).status, 200);
  EXPECT_EQ(file_bytes(panel.path()), text);
  EXPECT_EQ(file_bytes(panel.path().string() + ".bak"), kPanel);
  expect_sheet_equals_window(e2e::kNative, client, panel.path(), panel.dir.path());
  // Undo gives the file's first text back.
  EXPECT_EQ(client.post("/api/layout/undo", at_revision(layout_of(client))).json()["text"], kPanel);
  EXPECT_EQ(server.stop(), 0);
}

// Two pages of one layout: one removes the oil pressure gauge, which moves
// the lines after it; the other, still at the old revision, moves the
// hydraulic gauge. That edit is refused with the layout as it now is, and
// made again at the current revision it moves the hydraulic gauge alone.
TEST(WorkbenchLayout, AnEditAgainstAnOldLayoutIsRefusedWithTheCurrentOne) {
  PanelFile panel;
  ServerProcess server({"serve", "dist/gauges", "--layout", panel.path().string(), "--port", "0"}, false, 30s);
  Http client(server.port());
  const json seen = layout_of(client);
  const std::uint64_t hydraulic = id_of(seen, "korvan_hydr");
  serve_client::Reply removed =
      client.post("/api/layout", at_revision(seen, {{"remove", {id_of(seen, "korvan_oilpress")}}}));
  ASSERT_EQ(removed.status, 200) << removed.body;
  const json now = removed.json();

  const json move = {{"gauges", {{{"id", hydraulic}, {"x", 300}}}}};
  serve_client::Reply stale = client.post("/api/layout", at_revision(seen, move));
  EXPECT_EQ(stale.status, 409);
  const json refused = stale.json();
  EXPECT_TRUE(refused["error"].is_string());
  EXPECT_EQ(refused["conflict"], "revision");
  EXPECT_EQ(refused["layout"], now);
  EXPECT_EQ(layout_of(client), now);

  serve_client::Reply moved = client.post("/api/layout", at_revision(now, move));
  ASSERT_EQ(moved.status, 200) << moved.body;
  const std::string text = moved.json()["text"];
  EXPECT_NE(text.find("korvan_hydr!korvan_hydr, 300, 10, 180, 180\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("korvan_flaps!korvan_flaps, 220, 10\r\n"), std::string::npos) << text;

  // Requests that name no revision, or a line for a gauge, are bad requests, answered in JSON.
  for (const char* body : {R"({"gauges": [{"line": 4, "x": 1}]})", "{}", R"({"revision": "1"})"}) {
    SCOPED_TRACE(body);
    serve_client::Reply bad = client.post("/api/layout", body);
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.json()["error"].is_string());
    EXPECT_EQ(client.post("/api/layout/undo", body).status, 400);
  }
  EXPECT_EQ(layout_of(client)["text"], text);
  EXPECT_EQ(server.stop(), 0);
}

// The file edited by hand while the server ran: saving is refused, writing
// nothing, until the request says to write over it; or the file is reloaded.
TEST(WorkbenchLayout, SavingOverAFileChangedOnDiskNeedsLeave) {
  PanelFile panel;
  ServerProcess server({"serve", "dist/gauges", "--layout", panel.path().string(), "--layout-writable", "--port", "0"},
                       false, 30s);
  Http client(server.port());
  const std::string text = move_and_resize(client);
  const std::string hand_edited = kPanel + "\r\n[Window01]\r\ngauge00=korvan_flaps!korvan_flaps, 0, 0\r\n";
  std::ofstream(panel.path(), std::ios::binary | std::ios::trunc) << hand_edited;

  serve_client::Reply refused = client.post("/api/layout/save", at_revision(layout_of(client)));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.json()["conflict"], "file");
  EXPECT_EQ(refused.json()["layout"]["text"], text);
  EXPECT_TRUE(refused.json()["error"].is_string());
  EXPECT_EQ(file_bytes(panel.path()), hand_edited);
  EXPECT_FALSE(fs::exists(panel.path().string() + ".bak"));

  // Reloaded: the hand edit is the layout, and the page's edit one undo away.
  serve_client::Reply reloaded = client.post("/api/layout/reload", at_revision(layout_of(client)));
  ASSERT_EQ(reloaded.status, 200) << reloaded.body;
  EXPECT_EQ(reloaded.json()["text"], hand_edited);
  EXPECT_EQ(reloaded.json()["saved"], true);
  serve_client::Reply undone = client.post("/api/layout/undo", at_revision(layout_of(client)));
  EXPECT_EQ(undone.json()["text"], text);

  // Written over on the request's word, the hand edit kept as the backup.
  std::ofstream(panel.path(), std::ios::binary | std::ios::trunc) << kPanel << "; once more\r\n";
  EXPECT_EQ(client.post("/api/layout/save", at_revision(layout_of(client))).status, 409);
  serve_client::Reply saved = client.post("/api/layout/save", at_revision(layout_of(client), {{"overwrite", true}}));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(file_bytes(panel.path()), text);
  EXPECT_EQ(file_bytes(panel.path().string() + ".bak"), kPanel + "; once more\r\n");
  EXPECT_EQ(server.stop(), 0);
}

TEST(WorkbenchLayout, WineSavesWhatItShows) {
  PanelFile panel;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::string errors;
    try {
      ServerProcess server(
          {"serve", "dist/gauges", "--layout", panel.path().string(), "--layout-writable", "--port", "0"}, true, 300s);
      Http client(server.port(), 120s);
      std::string text = move_and_resize(client);
      ASSERT_EQ(client.post("/api/layout/save", at_revision(layout_of(client))).status, 200);
      EXPECT_EQ(file_bytes(panel.path()), text);
      EXPECT_EQ(file_bytes(panel.path().string() + ".bak"), kPanel);
      expect_sheet_equals_window(e2e::kNative, client, panel.path(), panel.dir.path());
      return;
    } catch (const std::exception& e) {
      errors = e.what();
    }
    bool by_itself = testsupport::wine_failed_by_itself(errors);
    ASSERT_TRUE(by_itself) << "gaugehost.exe serve under Wine: " << errors;
    std::ofstream(panel.path(), std::ios::binary) << kPanel;
  }
  FAIL() << "Wine failed by itself three times";
}

}  // namespace
}  // namespace layout_e2e_test
