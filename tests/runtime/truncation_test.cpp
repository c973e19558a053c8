// Truncation toward zero, whatever the rounding mode, leaving the mode alone.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "host/run/rounding.h"
#include "runtime/module.h"

namespace truncation_test {
namespace {

using gaugehost::Rounding;

struct Case {
  double x;
  std::int32_t expected;
};

class Truncation : public ::testing::TestWithParam<Rounding> {
 protected:
  // The rounding mode belongs to the thread and would outlast the test, so it is put back even
  // after a failed expectation.
  void TearDown() override { gaugehost::set_rounding(Rounding::nearest); }
};

TEST_P(Truncation, RoundsTowardZeroAndKeepsTheMode) {
  // 7999.0 / 8000.0 is 0.999875, which rounding up or to nearest would turn into 1. 2147483647.9
  // still fits once its fraction is dropped, whereas 1e300 and NaN have no 32-bit value and must
  // give INT_MIN, the same result as the valid -2147483648.9.
  const Case cases[] = {
      {0.0, 0},          {0.9999, 0},   {1.0, 1},          {1.9995, 1},          {2.5, 2},
      {-0.5, 0},         {-0.9999, 0},  {-1.5, -1},        {-2.5, -2},           {7999.0 / 8000.0, 0},
      {2147483647.9, 2147483647},       {-2147483648.9, INT_MIN},                {1e300, INT_MIN},
      {std::numeric_limits<double>::quiet_NaN(), INT_MIN},
  };
  gaugehost::set_rounding(GetParam());
  // Read back after the change, so each conversion is compared with the mode really in force.
  std::string mode = gaugehost::current_rounding();
  for (const Case& c : cases) {
    volatile double x = c.x;  // a run-time conversion, not a folded constant
    EXPECT_EQ(korvan::truncated(x), c.expected) << c.x;
    EXPECT_EQ(gaugehost::current_rounding(), mode);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Truncation,
                         ::testing::Values(Rounding::nearest, Rounding::upward, Rounding::downward,
                                           Rounding::towardzero),
                         [](const auto& info) { return std::string(gaugehost::rounding_name(info.param)); });

}  // namespace
}  // namespace truncation_test
