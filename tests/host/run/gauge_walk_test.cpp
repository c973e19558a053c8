// Walking the records: drawing order and hit-testing of mouse areas.
#include "host/run/gauge_walk.h"

#include <gtest/gtest.h>

#include "host/base/host_error.h"

namespace gauge_walk_test {
namespace {

using gaugehost::drawing_order;
using gaugehost::HostError;
using gaugehost::hit_test;
using gaugehost::mouse_areas;

// The element only stores the pointer to its child array, so that array must outlive the element.
// The array ends with a null pointer, and a leaf passes nullptr instead of an array.
ELEMENT_HEADER element(ID32 resource, ELEMENT_HEADER** next) {
  ELEMENT_HEADER e{};
  e.resource_id = resource;
  e.next_element = next;
  return e;
}

TEST(DrawingOrder, IsDepthFirstFromTheRoot) {
  // root -> {a, c}; a -> {b}: drawn root, a, b, c.
  ELEMENT_HEADER b = element(3, nullptr);
  // Elements are built from the leaves up, because each child array takes the addresses of
  // elements that already exist.
  ELEMENT_HEADER* after_a[] = {&b, nullptr};
  ELEMENT_HEADER a = element(2, after_a);
  ELEMENT_HEADER c = element(4, nullptr);
  ELEMENT_HEADER* after_root[] = {&a, &c, nullptr};
  ELEMENT_HEADER root = element(1, after_root);
  ELEMENT_HEADER* list[] = {&root};
  GAUGEHDR gauge{};
  gauge.elements_list = list;
  std::vector<ID32> resources;
  for (ELEMENT_HEADER* e : drawing_order(gauge)) resources.push_back(e->resource_id);
  // The ids are numbered in the expected order. A breadth-first walk would give 1, 2, 4, 3
  // instead.
  EXPECT_EQ(resources, (std::vector<ID32>{1, 2, 3, 4}));
}

TEST(DrawingOrder, ALoopIsAnErrorNotAHang) {
  // Both slots start null because a does not exist yet. The first is filled in below to close the
  // loop a, b, a; the second stays null as the terminator.
  ELEMENT_HEADER* after_b[] = {nullptr, nullptr};
  ELEMENT_HEADER b = element(2, after_b);
  ELEMENT_HEADER* after_a[] = {&b, nullptr};
  ELEMENT_HEADER a = element(1, after_a);
  after_b[0] = &a;
  ELEMENT_HEADER* list[] = {&a};
  GAUGEHDR gauge{};
  gauge.elements_list = list;
  EXPECT_THROW(drawing_order(gauge), HostError);
}

MOUSERECT rect(MOUSE_RECT_TYPE type, PIXBOX box = {0, 0, 0, 0}) {
  MOUSERECT r{};
  r.rect_type = type;
  r.relative_box = box;
  r.cursor = CURSOR_NONE;
  return r;
}

TEST(HitTest, AnAreaCoversXToXPlusWidthMinusOne) {
  MOUSERECT list[] = {rect(MOUSE_RECT_PARENT), rect(MOUSE_RECT_CHILD, {10, 20, 5, 3}),
                      rect(MOUSE_RECT_CHILD, {15, 20, 5, 3}), rect(MOUSE_RECT_END_PARENT), rect(MOUSE_RECT_EOL)};
  auto areas = mouse_areas(list);
  // The parent entry yields no area of its own, so five entries give two areas. An area's entry is
  // its index in the raw list, which makes the children 1 and 2.
  ASSERT_EQ(areas.size(), 2u);
  struct Case {
    int x, y;
    int entry;  // -1: no area
  };
  // The first box covers x 10 to 14 and y 20 to 22. x 15 already belongs to the second box, which
  // ends at 19, so touching boxes never share a pixel.
  const Case cases[] = {
      {10, 20, 1}, {14, 22, 1}, {15, 20, 2}, {19, 22, 2}, {9, 20, -1},
      {20, 20, -1}, {10, 19, -1}, {10, 23, -1}, {0, 0, -1},
  };
  for (const Case& c : cases) {
    const auto* hit = hit_test(areas, c.x, c.y);
    EXPECT_EQ(hit ? hit->entry : -1, c.entry) << c.x << "," << c.y;
  }
}

TEST(HitTest, ChildBoxesAreRelativeToTheirParent) {
  MOUSERECT list[] = {rect(MOUSE_RECT_PARENT, {100, 50, 40, 40}), rect(MOUSE_RECT_CHILD, {0, 0, 10, 10}),
                      rect(MOUSE_RECT_END_PARENT), rect(MOUSE_RECT_EOL)};
  auto areas = mouse_areas(list);
  // The child's 0, 0 is added to the parent's 100, 50, so the area starts at 100, 50. The
  // assertion comes first because the next line dereferences the result.
  ASSERT_NE(hit_test(areas, 100, 50), nullptr);
  EXPECT_EQ(hit_test(areas, 100, 50)->entry, 1);
  EXPECT_EQ(hit_test(areas, 0, 0), nullptr);
}

TEST(HitTest, AnEmptyListAndABrokenListAreHandled) {
  MOUSERECT empty[] = {rect(MOUSE_RECT_PARENT), rect(MOUSE_RECT_END_PARENT), rect(MOUSE_RECT_EOL)};
  EXPECT_TRUE(mouse_areas(empty).empty());
  EXPECT_TRUE(mouse_areas(nullptr).empty());
  MOUSERECT broken[] = {rect(MOUSE_RECT_PARENT), rect(static_cast<MOUSE_RECT_TYPE>(9)), rect(MOUSE_RECT_EOL)};
  // A null list simply means no areas, but an entry of type 9 stops the walk with an error.
  EXPECT_THROW(mouse_areas(broken), HostError);
}

}  // namespace
}  // namespace gauge_walk_test
