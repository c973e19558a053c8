// The layout editor served for real, natively and under Wine: the saved
// panel file draws with `sheet` what the server showed, and the file is
// written only with --layout-writable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/serve/serve_client.h"
#include "tests/e2e/shell.h"
#include "tests/support/test_support.h"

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

// The oil pressure gauge 50 right and smaller; the answer's text.
std::string move_and_resize(Http& client) {
  serve_client::Reply moved =
      client.post("/api/layout", R"({"gauges": [{"line": 4, "x": 60, "width": 150, "height": 150}]})");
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
    // Without --layout-writable the edit is still answered with 200; only the save after it gets
    // 403.
    move_and_resize(client);
    serve_client::Reply save = client.post("/api/layout/save", "{}");
    EXPECT_EQ(save.status, 403);
    EXPECT_NE(save.json()["error"].get<std::string>().find("--layout-writable"), std::string::npos);
    EXPECT_EQ(server.stop(), 0);
  }
  // Compared after the server has exited, so a write during shutdown would be caught too.
  EXPECT_EQ(file_bytes(refused.path()), kPanel);
  EXPECT_FALSE(fs::exists(refused.path().string() + ".bak"));

  PanelFile panel;
  ServerProcess server({"serve", "dist/gauges", "--layout", panel.path().string(), "--layout-writable", "--port", "0"},
                       false, 30s);
  Http client(server.port());
  std::string text = move_and_resize(client);
  EXPECT_EQ(client.post("/api/layout/save", "{}").status, 200);
  EXPECT_EQ(file_bytes(panel.path()), text);
  // The backup holds the bytes the save replaced, here the file as PanelFile wrote it.
  EXPECT_EQ(file_bytes(panel.path().string() + ".bak"), kPanel);
  expect_sheet_equals_window(e2e::kNative, client, panel.path(), panel.dir.path());
  // Undo gives the file's first text back.
  EXPECT_EQ(client.post("/api/layout/undo", "{}").json()["text"], kPanel);
  EXPECT_EQ(server.stop(), 0);
}

TEST(WorkbenchLayout, WineSavesWhatItShows) {
  PanelFile panel;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::string errors;
    try {
      // The server lives inside the try block, so an exception stops it before the catch block
      // runs and the panel file is written again.
      ServerProcess server(
          {"serve", "dist/gauges", "--layout", panel.path().string(), "--layout-writable", "--port", "0"}, true, 300s);
      Http client(server.port(), 120s);
      std::string text = move_and_resize(client);
      ASSERT_EQ(client.post("/api/layout/save", "{}").status, 200);
      EXPECT_EQ(file_bytes(panel.path()), text);
      EXPECT_EQ(file_bytes(panel.path().string() + ".bak"), kPanel);
      expect_sheet_equals_window(e2e::kNative, client, panel.path(), panel.dir.path());
      return;
    } catch (const std::exception& e) {
      errors = e.what();
    }
    // Only exceptions lead here; a failed comparison is not retried. An error that is not Wine's
    // own ends the test at once.
    bool by_itself = testsupport::wine_failed_by_itself(errors);
    ASSERT_TRUE(by_itself) << "gaugehost.exe serve under Wine: " << errors;
    // The failed attempt may already have saved its edit, and the next one compares its backup
    // with kPanel.
    std::ofstream(panel.path(), std::ios::binary) << kPanel;
  }
  FAIL() << "Wine failed by itself three times";
}

}  // namespace
