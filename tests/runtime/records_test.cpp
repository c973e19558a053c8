// The description records that every module of this tree hands the host:
// header, element chain and mouse-area list follow the same conventions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/run/gauge_walk.h"
#include "tests/support/test_support.h"

namespace records_test {
namespace {

namespace fs = std::filesystem;
using testsupport::NativeLibrary;

// Directory iteration order is unspecified, so the names are sorted to keep the order of the test
// instances stable. Only the last extension is cut: x.so gives x, and other files are ignored. A
// missing folder throws from the iterator, while one without modules gives an empty list and so no
// instances.
std::vector<std::string> built_modules() {
  std::vector<std::string> modules;
  for (const auto& entry : fs::directory_iterator(fs::path(KORVAN_NATIVE_TREE) / "gauges/linux")) {
    if (entry.path().extension() == ".so") modules.push_back(entry.path().stem().string());
  }
  std::sort(modules.begin(), modules.end());
  return modules;
}

class EveryModule : public ::testing::TestWithParam<std::string> {
 protected:
  // GoogleTest builds a new fixture for each test, so each one opens its module through its own
  // NativeLibrary. The path puts back the .so that built_modules() cut off.
  NativeLibrary library{(fs::path(KORVAN_NATIVE_TREE) / "gauges/linux" / (GetParam() + ".so")).string()};
};

TEST_P(EveryModule, HeaderCarriesTheNameAndFixedFields) {
  const GAUGEHDR& gauge = library.gauge();
  EXPECT_EQ(gauge.gauge_header_version, 800u);
  // The name in the header has to equal the file's stem, so renaming a module means changing both.
  EXPECT_STREQ(gauge.gauge_name, GetParam().c_str());
  // Asserted, not expected, because the next line dereferences this pointer.
  ASSERT_NE(gauge.elements_list, nullptr);
  ASSERT_NE(*gauge.elements_list, nullptr);
  for (auto routine : {gauge.query_routine, gauge.install_routine, gauge.initialize_routine, gauge.update_routine,
                       gauge.generate_routine, gauge.draw_routine, gauge.kill_routine}) {
    EXPECT_EQ(routine, nullptr);
  }
  EXPECT_EQ(gauge.size_x_mm, 100u);
  EXPECT_EQ(gauge.size_y_mm, 0u);
  EXPECT_EQ(gauge.x_adjust, 0.0);
  EXPECT_EQ(gauge.y_adjust, 0.0);
  EXPECT_EQ(gauge.position.x, 0);
  EXPECT_EQ(gauge.position.y, 0);
  EXPECT_NE(gauge.gauge_callback, nullptr);
  EXPECT_EQ(gauge.user_data, nullptr);
  EXPECT_EQ(gauge.parameters, nullptr);
  EXPECT_EQ(gauge.flags, 0u);
}

TEST_P(EveryModule, ElementsFormOneChainFromTheBackground) {
  GAUGEHDR& gauge = library.gauge();
  std::vector<ELEMENT_HEADER*> order = gaugehost::drawing_order(gauge);
  // An empty order must stop the test here, as front() on an empty vector is undefined.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order.front()->element_type, ELEMENT_TYPE_STATIC_IMAGE);
  EXPECT_EQ(order.front()->resource_id, 256u);
  std::set<ID32> resources;
  std::set<FAILURE_RECORD*> failure_lists;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const ELEMENT_HEADER& element = *order[i];
    SCOPED_TRACE("element " + std::to_string(element.resource_id));
    EXPECT_EQ(element.image_flags, 0x83u);
    EXPECT_EQ(element.aset_flags, 0u);
    EXPECT_EQ(element.reserved, 0u);
    EXPECT_EQ(element.gauge_header, &gauge);
    EXPECT_EQ(element.previous_element, nullptr);
    EXPECT_EQ(element.previous_position.x, 0);
    EXPECT_EQ(element.previous_position.y, 0);
    // Only needles may have an offset other than zero.
    if (element.element_type != ELEMENT_TYPE_NEEDLE) {
      EXPECT_EQ(element.ofs.x, 0);
      EXPECT_EQ(element.ofs.y, 0);
    }
    // Each element owns an empty failure list.
    ASSERT_NE(element.failure_list, nullptr);
    EXPECT_EQ(element.failure_list[0].key, FAIL_NONE);
    // insert() reports false for a pointer already in the set, so two elements sharing one list
    // fail here even if that list is empty.
    EXPECT_TRUE(failure_lists.insert(element.failure_list).second);
    // Resource blocks: 256 for the background, then distinct multiples of 256 from 4352.
    if (i > 0) {
      // The lowest value allowed is 17 * 256 = 4352; 4353 would pass this check and fail the next.
      EXPECT_GE(element.resource_id, 4352u);
      EXPECT_EQ(element.resource_id % 256, 0u);
    }
    EXPECT_TRUE(resources.insert(element.resource_id).second);
    // A single chain: one follower, or a null list at the end.
    if (i + 1 < order.size()) {
      // With three elements, indexes 0 and 1 each need a list of exactly their follower and then
      // null, and index 2 needs no list at all. A second follower would fail the null check.
      ASSERT_NE(element.next_element, nullptr);
      EXPECT_EQ(element.next_element[0], order[i + 1]);
      EXPECT_EQ(element.next_element[1], nullptr);
    } else {
      EXPECT_EQ(element.next_element, nullptr);
    }
  }
}

TEST_P(EveryModule, NeedlesDoNotLimitTheirTurnRateAndListTablesInOrder) {
  for (ELEMENT_HEADER* element : gaugehost::drawing_order(library.gauge())) {
    if (element->element_type != ELEMENT_TYPE_NEEDLE) continue;
    // The cast holds only because other element types were skipped above.
    auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(element);
    SCOPED_TRACE("needle " + std::to_string(element->resource_id));
    EXPECT_EQ(needle->max_degrees_per_tick, 0.0);
    EXPECT_NE(needle->update_cb, nullptr);
    EXPECT_NE(needle->source_var.id, 0u);
    ASSERT_GE(needle->nonlinearity_count, 2u);
    for (std::uint32_t i = 0; i < needle->nonlinearity_count; ++i) {
      EXPECT_EQ(needle->nonlinearity[i].degrees, 0.0);
      // Values must rise strictly: 0, 50, 50 fails at i = 2. The guard also keeps the unsigned i -
      // 1 from wrapping at the first entry.
      if (i > 0) {
        EXPECT_LT(needle->nonlinearity[i - 1].value, needle->nonlinearity[i].value);
      }
    }
  }
}

TEST_P(EveryModule, MouseListIsParentChildrenEndOfParentEndOfList) {
  const MOUSERECT* list = library.gauge().mouse_rect;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0].rect_type, MOUSE_RECT_PARENT);
  EXPECT_EQ(list[0].cursor, CURSOR_NONE);
  EXPECT_EQ(list[0].mouse_function, nullptr);
  // i outlives the loop so that the closing entries are checked where the children stop. With two
  // children they are at 1 and 2, the end of the parent at 3 and the end of the list at 4. A list
  // without children passes too.
  std::size_t i = 1;
  for (; list[i].rect_type == MOUSE_RECT_CHILD; ++i) {
    EXPECT_EQ(list[i].help_id, 0u);
    EXPECT_EQ(list[i].event_id, 0u);
    EXPECT_NE(list[i].mouse_function, nullptr);
    EXPECT_EQ(list[i].api_data, nullptr);
    EXPECT_TRUE(list[i].mouse_flags == MOUSE_LEFTSINGLE || list[i].mouse_flags == (MOUSE_LEFTSINGLE | MOUSE_DOWN_REPEAT));
  }
  // The order of these two values is the order required in the list, and nothing after the second
  // is read.
  for (MOUSE_RECT_TYPE end : {MOUSE_RECT_END_PARENT, MOUSE_RECT_EOL}) {
    EXPECT_EQ(list[i].rect_type, end);
    EXPECT_EQ(list[i].cursor, CURSOR_NONE);
    EXPECT_EQ(list[i].relative_box.width, 0);
    EXPECT_EQ(list[i].mouse_function, nullptr);
    ++i;
  }
}

// The module's name becomes part of the test's name, so it must be unique and hold only characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Modules, EveryModule, ::testing::ValuesIn(built_modules()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace records_test
