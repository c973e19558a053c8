// `gaugehost check` in the batch: the native and the Windows stand-in read
// the same files alike: every shipped module clean, a planted fault found,
// a missing file unreadable.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e.h"
#include "tests/support/test_support.h"

namespace e2e::check_scenarios {
namespace {

const std::vector<std::string>& kModules = testsupport::gauge_words();

std::string check_arguments() {
  std::string arguments;
  for (const std::string& word : kModules) arguments += "dist/gauges/korvan_" + word + ".gau ";
  arguments += (testsupport::cross_tree() / "fixtures/korvan_twofollowers.gau").generic_string();
  return arguments + " dist/gauges/korvan_nothere.gau";
}

const bool check_registered = add_scenarios({
    {"check_reads_every_module_file_alike", check_arguments(),
     [](const nlohmann::json& report) {
       const nlohmann::json& modules = report.at("check");
       const std::size_t fixture = kModules.size(), missing = fixture + 1;
       ASSERT_EQ(modules.size(), missing + 1);
       for (std::size_t i = 0; i < fixture; ++i) {
         EXPECT_EQ(modules[i].at("findings"), nlohmann::json::array()) << modules[i];
       }
       EXPECT_EQ(modules[fixture].at("findings"),
                 nlohmann::json::array({"element 1 (static 256): 2 followers, expected a single one"}));
       EXPECT_EQ(modules[missing].at("error"), "no such file");
     },
     "check"},
});

}  // namespace
}  // namespace e2e::check_scenarios
