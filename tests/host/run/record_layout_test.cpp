// The records' 32-bit layout, as the host reads it, against the records the
// compiler lays out: each shipped .gau read straight from its file by
// runtime/record_layout.h must give the values the same gauge's Linux build
// holds in its own structs. A wrong offset reads some other field, or none.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "host/base/host_error.h"
#include "host/files/pe_file.h"
#include "host/run/gauge_records.h"
#include "host/run/gauge_walk.h"
#include "runtime/record_layout.h"
#include "tests/support/test_support.h"

namespace record_layout_test {
namespace {

// A .gau's image as the loader would map it at its preferred base, unrelocated.
struct FileImage {
  gaugehost::PeFile file;
  std::uint32_t base = 0;
  // Stays 0 when the file has no export named Linkage; the test checks for that before using it.
  std::uint32_t linkage = 0;

  explicit FileImage(const std::string& path) : file(gaugehost::PeFile::read(path)) {
    base = static_cast<std::uint32_t>(file.image_base());
    for (const gaugehost::PeExport& e : file.exports()) {
      // Pointers stored in an unrelocated image are absolute, so the export's relative address is
      // raised by the base to the same form. Every address used below is then of one kind.
      if (e.name == "Linkage") linkage = base + e.rva;
    }
  }
  void read(std::uint32_t address, std::span<std::uint8_t> out) const {
    // The comparison with base must come first: the subtraction is unsigned and would wrap to a
    // huge offset for an address below it.
    if (address < base || !file.read_image(address - base, out)) throw gaugehost::HostError("unmapped");
  }
  // Copies the bytes into a T, so the address needs no alignment. T has to have the same size in
  // the file's 32-bit layout as here, hence the fixed-width integers and doubles; a native pointer
  // type would read too many bytes in a 64-bit build.
  template <typename T>
  T at(std::uint32_t address) const {
    T value;
    std::uint8_t bytes[sizeof(T)];
    read(address, bytes);
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
};

class LayoutOfEveryGauge : public ::testing::TestWithParam<std::string> {};

TEST_P(LayoutOfEveryGauge, FileRecordsReadByTheLayoutAreTheCompiledOnes) {
  FileImage image(testsupport::staged_gauge(GetParam()));
  // Without the export, the reads below would start near address 0, so the test stops here.
  ASSERT_NE(image.linkage, 0u);
  // linkage and gauge below are references obtained from this object, so it is kept in scope until
  // the end of the test.
  testsupport::NativeLibrary native(testsupport::native_gauge(GetParam()));
  const MODULE_LINKAGE& linkage = native.linkage();
  const GAUGEHDR& gauge = native.gauge();

  namespace L = record_layout;
  EXPECT_EQ(image.at<std::uint32_t>(image.linkage + L::linkage::module_id), linkage.module_id);
  EXPECT_EQ(image.at<std::uint32_t>(image.linkage + L::linkage::version), linkage.module_version);
  // The slot after the first header pointer, four bytes on, must be null: the list holds exactly
  // one gauge.
  EXPECT_EQ(image.at<std::uint32_t>(image.linkage + L::linkage::gauge_headers + 4), 0u);
  std::uint32_t header = image.at<std::uint32_t>(image.linkage + L::linkage::gauge_headers);
  EXPECT_EQ(image.at<std::uint32_t>(header + L::gauge::width_mm), gauge.size_x_mm);
  EXPECT_EQ(image.at<std::uint32_t>(header + L::gauge::height_mm), gauge.size_y_mm);
  EXPECT_EQ(image.at<double>(header + L::gauge::x_adjust), gauge.x_adjust);
  EXPECT_EQ(image.at<double>(header + L::gauge::y_adjust), gauge.y_adjust);
  EXPECT_EQ(image.at<std::int32_t>(header + L::gauge::position), gauge.position.x);
  EXPECT_EQ(image.at<std::int32_t>(header + L::gauge::position + 4), gauge.position.y);
  // Addresses differ between the two builds, so callbacks and other pointers are compared only by
  // whether they are set.
  EXPECT_EQ(image.at<std::uint32_t>(header + L::gauge::callback) != 0, gauge.gauge_callback != nullptr);

  // The reader gets its memory through a callback, so here it runs on the file's bytes with no
  // module loaded. An address outside the image surfaces as the HostError thrown by read.
  gaugehost::GaugeRecords records = gaugehost::read_gauge_records(
      [&](std::uint32_t address, std::span<std::uint8_t> out) { image.read(address, out); }, image.linkage,
      GetParam());
  EXPECT_EQ(records.name, gauge.gauge_name);

  std::vector<ELEMENT_HEADER*> order = gaugehost::drawing_order(gauge);
  // The loop indexes both lists with the same i, so a difference in length has to end the test.
  // Elements are paired by their place in the drawing order.
  ASSERT_EQ(records.elements.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(i);
    const gaugehost::ElementRecord& read = records.elements[i];
    const ELEMENT_HEADER& built = *order[i];
    // The kind decides which struct the header is cast to below and what the slots and callbacks
    // mean, so nothing further is compared when it differs.
    ASSERT_EQ(read.kind, built.element_type);
    EXPECT_EQ(read.resource, built.resource_id);
    EXPECT_EQ(read.position.x, built.position.x);
    EXPECT_EQ(read.position.y, built.position.y);
    EXPECT_EQ(read.ofs.x, built.ofs.x);
    EXPECT_EQ(read.ofs.y, built.ofs.y);
    EXPECT_EQ(read.image_flags, built.image_flags);
    EXPECT_EQ(image.at<std::uint32_t>(read.address + L::element::failures) != 0, built.failure_list != nullptr);
    // Each kind adds its own checks here. An element of a kind without a branch, such as a static
    // image, is compared by its header fields alone.
    if (built.element_type == ELEMENT_TYPE_NEEDLE) {
      const auto& needle = reinterpret_cast<const ELEMENT_NEEDLE&>(built);
      EXPECT_EQ(read.slots[0].token, needle.source_var.id);
      EXPECT_EQ(read.callbacks[0] != 0, needle.update_cb != nullptr);
      EXPECT_EQ(image.at<double>(read.address + L::needle::max_turn), needle.max_degrees_per_tick);
      // The table lengths must agree before the points are compared one by one, since the loop
      // runs to the length read from the file.
      ASSERT_EQ(read.table.size(), needle.nonlinearity_count);
      for (std::size_t p = 0; p < read.table.size(); ++p) {
        EXPECT_EQ(read.table[p].pt.x, needle.nonlinearity[p].pt.x);
        EXPECT_EQ(read.table[p].pt.y, needle.nonlinearity[p].pt.y);
        EXPECT_EQ(read.table[p].value, needle.nonlinearity[p].value);
        EXPECT_EQ(read.table[p].degrees, needle.nonlinearity[p].degrees);
      }
    } else if (built.element_type == ELEMENT_TYPE_ICON) {
      const auto& icon = reinterpret_cast<const ELEMENT_ICON&>(built);
      EXPECT_EQ(read.slots[0].token, icon.source_var.id);
      EXPECT_EQ(read.callbacks[0] != 0, icon.update_cb != nullptr);
      // The names cross over: the record's picture_count corresponds to the struct's switch_count,
      // while the struct's own picture_count is the value found at count_again.
      EXPECT_EQ(read.picture_count, icon.switch_count);
      EXPECT_EQ(image.at<std::uint32_t>(read.address + L::icon::count_again), icon.picture_count);
      EXPECT_EQ(image.at<double>(read.address + L::icon::scale), icon.scale);
      EXPECT_EQ(image.at<std::int32_t>(read.address + L::icon::offset), icon.offset);
    } else if (built.element_type == ELEMENT_TYPE_MOVING_IMAGE) {
      const auto& moving = reinterpret_cast<const ELEMENT_MOVING_IMAGE&>(built);
      // Slot 0 and callback 0 serve the x axis, slot 1 and callback 1 the y axis. The range holds
      // both ends of x, then both ends of y.
      EXPECT_EQ(read.slots[0].token, moving.source_var_x.id);
      EXPECT_EQ(read.slots[1].token, moving.source_var_y.id);
      EXPECT_EQ(read.callbacks[0] != 0, moving.update_x_cb != nullptr);
      EXPECT_EQ(read.callbacks[1] != 0, moving.update_y_cb != nullptr);
      EXPECT_EQ(read.range, (std::array<double, 4>{moving.min_x, moving.max_x, moving.min_y, moving.max_y}));
    }
  }

  std::vector<gaugehost::MouseArea> built_areas = gaugehost::mouse_areas(gauge.mouse_rect);
  ASSERT_EQ(records.areas.size(), built_areas.size());
  for (std::size_t i = 0; i < built_areas.size(); ++i) {
    SCOPED_TRACE(i);
    const gaugehost::MouseArea& read = records.areas[i].area;
    const gaugehost::MouseArea& built = built_areas[i];
    // entry is the index in the raw list, where parent and end entries count too, so it can be
    // larger than i.
    EXPECT_EQ(read.entry, built.entry);
    EXPECT_EQ(read.box.x, built.box.x);
    EXPECT_EQ(read.box.y, built.box.y);
    EXPECT_EQ(read.box.width, built.box.width);
    EXPECT_EQ(read.box.height, built.box.height);
    EXPECT_EQ(read.flags, built.flags);
    EXPECT_EQ(read.cursor, built.cursor);
    EXPECT_EQ(read.has_action, built.has_action);
    // The header holds the address of the first raw entry, and entries follow each other at a
    // fixed size, so entry 3 lies three sizes further on. A gauge without areas never gets here,
    // so a null list address is not followed.
    std::uint32_t entry = image.at<std::uint32_t>(header + L::gauge::mouse_areas) +
                          static_cast<std::uint32_t>(built.entry) * L::mouse::size;
    EXPECT_EQ(image.at<std::uint32_t>(entry + L::mouse::event_id), gauge.mouse_rect[built.entry].event_id);
    EXPECT_EQ(image.at<std::uint32_t>(entry + L::mouse::help_id), gauge.mouse_rect[built.entry].help_id);
  }
}

// Makes one test per gauge word, so a failure names the gauge it belongs to.
INSTANTIATE_TEST_SUITE_P(Gauges, LayoutOfEveryGauge, ::testing::ValuesIn(testsupport::gauge_words()));

}  // namespace
}  // namespace record_layout_test
