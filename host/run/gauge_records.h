// A gauge's records as the host reads them out of a module's memory, in
// their 32-bit layout (runtime/record_layout.h): copies, in drawing order,
// with the addresses of the parts the host writes or calls.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "host/run/gauge_walk.h"
#include "runtime/panel.h"

namespace gaugehost {

// A 32-bit address space the records are read from; `read` throws HostError
// where nothing is mapped.
using ReadMemory = std::function<void(std::uint32_t address, std::span<std::uint8_t> out)>;

struct SlotRecord {
  std::uint32_t address = 0;  // the MODULE_VAR
  ID32 token = 0;
};

struct ElementRecord {
  std::uint32_t address = 0;
  ELEMENT_TYPE_ENUM kind = ELEMENT_TYPE_STATIC_IMAGE;
  ID32 resource = 0;
  PIXPOINT position{};
  PIXPOINT ofs{};
  std::uint32_t image_flags = 0;
  std::array<SlotRecord, 2> slots{};          // needle, icon: [0]; moving image: x, y
  std::array<std::uint32_t, 2> callbacks{};   // likewise; 0 for none
  std::vector<NONLINEARITY> table;            // needle
  std::uint32_t picture_count = 0;            // icon
  std::array<double, 4> range{};              // moving image: min x, max x, min y, max y

  // The source variables it has: a moving image two, a needle or an icon one.
  int axes() const {
    if (kind == ELEMENT_TYPE_MOVING_IMAGE) return 2;
    return kind == ELEMENT_TYPE_NEEDLE || kind == ELEMENT_TYPE_ICON ? 1 : 0;
  }
};

struct AreaRecord {
  MouseArea area;
  std::uint32_t action = 0;  // 0 for none
};

struct GaugeRecords {
  std::uint32_t header = 0;
  std::string name;
  std::uint32_t service_callback = 0;
  std::vector<ElementRecord> elements;  // drawing order
  std::vector<AreaRecord> areas;        // child areas, list order

  std::vector<MouseArea> mouse_areas() const;
  std::vector<ID32> source_tokens() const;
};

// Reads the gauge of the linkage record at `linkage`: checks it is a gauge
// module (module id, header version, a root element) and walks its chain and
// mouse list within sane bounds. Throws HostError naming `path`.
GaugeRecords read_gauge_records(const ReadMemory& memory, std::uint32_t linkage, const std::string& path);

}  // namespace gaugehost
