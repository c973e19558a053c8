// `gaugehost check` in the batch: the native and the Windows stand-in read
// the same files alike: every shipped module clean, a planted fault found,
// a missing file unreadable.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e.h"
#include "tests/support/test_support.h"

namespace e2e {
namespace {

const char* const kModules[] = {"accel", "airspeed", "altimeter", "flaps", "fuelpress",
                                "fuelqty", "hydr", "oilpress", "radcomp"};

std::string check_arguments() {
  std::string arguments;
  for (const char* word : kModules) arguments += std::string("dist/gauges/korvan_") + word + ".gau ";
  arguments += (testsupport::cross_tree() / "fixtures/korvan_twofollowers.gau").generic_string();
  return arguments + " dist/gauges/korvan_nothere.gau";
}

const bool check_registered = add_scenarios({
    {"check_reads_every_module_file_alike", check_arguments(),
     [](const nlohmann::json& report) {
       const nlohmann::json& modules = report.at("check");
       ASSERT_EQ(modules.size(), std::size(kModules) + 2);
       for (std::size_t i = 0; i < std::size(kModules); ++i) {
         EXPECT_EQ(modules[i].at("findings"), nlohmann::json::array()) << modules[i];
       }
       EXPECT_EQ(modules[9].at("findings"),
                 nlohmann::json::array({"element 1 (static 256): 2 followers, expected a single one"}));
       EXPECT_EQ(modules[10].at("error"), "no such file");
     },
     "check"},
});

}  // namespace
}  // namespace e2e
