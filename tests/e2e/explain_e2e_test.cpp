// `gaugehost explain` natively and as gaugehost.exe under Wine (its modules in
// runners, the probe of the explanation there): the same chains, but for the
// reads and instructions that only the emulated engine can tell, which the
// Windows side says it lacks; the same plot.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/e2e/shell.h"
#include "tests/support/test_support.h"

namespace explain_e2e {

using nlohmann::json;

const char* const kNote = "reads and instructions need the emulated engine; here the system loader runs the module";

// What the Windows side cannot tell, taken out of the native answer.
json without_watch(json explanation) {
  explanation["watched"] = false;
  explanation["note"] = kNote;
  for (json& element : explanation["elements"]) {
    for (const char* field : {"reads", "instructions", "chain"}) element.erase(field);
    for (const char* axis : {"x", "y"}) {
      if (!element.contains(axis)) continue;
      element[axis].erase("reads");
      element[axis].erase("instructions");
    }
  }
  return explanation;
}

TEST(ExplainEndToEnd, NativeAndWineGiveTheSameChainsButTheWatchedParts) {
  testsupport::TempDir dir;
  const std::string cases[] = {
      "dist/gauges/korvan_radcomp.gau --set 45=300 --set 22=100",
      "dist/gauges/korvan_altimeter.gau --set altitude=12345 --set 76=29.92",
      "dist/gauges/korvan_fuelqty.gau --set 791=5000",
      "dist/gauges/korvan_flaps.gau --set 328=8191 --element 1",
  };
  for (const std::string& arguments : cases) {
    SCOPED_TRACE(arguments);
    e2e::Outcome native = e2e::run(e2e::kNative + " explain " + arguments + " --json");
    ASSERT_EQ(native.status, 0) << native.err;
    e2e::Outcome wine = e2e::run_wine("explain " + arguments + " --json",
                                      [](const e2e::Outcome& o) { return o.status == 0 && !o.out.empty(); });
    ASSERT_EQ(wine.status, 0) << wine.err;
    json native_json = json::parse(native.out), wine_json = json::parse(wine.out);
    EXPECT_TRUE(native_json["watched"].get<bool>());
    const json& last = native_json["elements"].back();
    EXPECT_TRUE(last.contains("reads") || last["x"].contains("reads")) << last;
    json wine_chains = wine_json;
    for (json& element : wine_chains["elements"]) element.erase("chain");
    EXPECT_EQ(wine_chains, without_watch(native_json));
  }
  // The text says what is missing; the plot is the same picture.
  e2e::Outcome text = e2e::run_wine("explain dist/gauges/korvan_oilpress.gau --set 562=11000 --plot " +
                                        (dir.path() / "wine.png").string(),
                                    [](const e2e::Outcome& o) { return o.status == 0 && !o.out.empty(); });
  ASSERT_EQ(text.status, 0) << text.err;
  std::vector<std::string> lines = e2e::lines_of(text.out);
  ASSERT_EQ(lines.size(), 4u) << text.out;
  EXPECT_EQ(lines[0], "korvan_oilpress");
  EXPECT_EQ(lines[1], kNote);
  EXPECT_EQ(lines[3].find("→ reads"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[3].find("instructions"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("= 11000 (55.0 psi) → 55.0 → entries 0–1"), std::string::npos) << lines[3];
  e2e::Outcome native = e2e::run(e2e::kNative + " explain dist/gauges/korvan_oilpress.gau --set 562=11000 --plot " +
                                 (dir.path() / "native.png").string());
  ASSERT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(testsupport::file_bytes(dir.path() / "wine.png"), testsupport::file_bytes(dir.path() / "native.png"));
  // A bad element is bad input on both sides: one line, status 2.
  for (bool under_wine : {false, true}) {
    e2e::Outcome bad = under_wine
                           ? e2e::run_wine("explain dist/gauges/korvan_oilpress.gau --element 7",
                                           [](const e2e::Outcome& o) { return o.status == 2; })
                           : e2e::run(e2e::kNative + " explain dist/gauges/korvan_oilpress.gau --element 7");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "gaugehost: no element 7: korvan_oilpress has 2 elements, 0 to 1\n");
  }
}

}  // namespace explain_e2e
