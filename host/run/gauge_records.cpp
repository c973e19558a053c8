/*
 * Copies a gauge's records out of a 32-bit address space through a read callback, so no module
 * pointer is ever dereferenced here. read_gauge_records checks the linkage and gauge header first,
 * then follows the element chain from its root and flattens the mouse-area list, filling one
 * GaugeRecords as it goes. Addresses of variable slots and callbacks are kept as plain numbers
 * beside the copied values, for whoever later writes or calls them. Counts and list lengths come
 * from the module, so they are bounded, and broken records end in a HostError instead of a partial
 * result.
 */
#include "host/run/gauge_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/base/host_error.h"
#include "runtime/record_layout.h"

namespace gaugehost {
namespace {

namespace L = record_layout;

// The entry count comes from module memory and drives a loop of reads, so it is checked against
// this before the loop: 4096 entries pass, 4097 throw.
constexpr std::uint32_t kMostTableEntries = 4096;
constexpr std::size_t kLongestName = 256;

class Reader {
 public:
  // Keeps a reference, not a copy, so the ReadMemory must outlive the Reader; a temporary passed
  // here would dangle.
  explicit Reader(const ReadMemory& memory) : memory_(memory) {}
  // Copies raw bytes into a T, so T must be trivially copyable and laid out on the host as it is
  // in the module. Pointers do not meet that on a 64-bit host, which is why they are read as u32.
  template <class T>
  T at(std::uint32_t address) const {
    T value;
    memory_(address, {reinterpret_cast<std::uint8_t*>(&value), sizeof value});
    return value;
  }
  std::uint32_t u32(std::uint32_t address) const { return at<std::uint32_t>(address); }
  // Reads a byte at a time and stops at the terminator, so a string that ends just before unmapped
  // memory still reads. The terminator must be among the first 256 bytes, which leaves at most 255
  // characters.
  std::string c_string(std::uint32_t address) const {
    std::string text;
    for (std::size_t i = 0; i < kLongestName; ++i) {
      char c = at<char>(address + static_cast<std::uint32_t>(i));
      if (c == 0) return text;
      text.push_back(c);
    }
    throw HostError("a name longer than " + std::to_string(kLongestName) + " bytes");
  }

 private:
  const ReadMemory& memory_;
};

// Copies the fields common to all kinds, then those that the kind decides. For a kind without
// source variables the slots and callbacks stay zero, matching axes() of 0.
ElementRecord read_element(const Reader& r, std::uint32_t at) {
  ElementRecord e;
  e.address = at;
  e.kind = static_cast<ELEMENT_TYPE_ENUM>(r.u32(at + L::element::type));
  e.resource = r.u32(at + L::element::resource);
  e.position = r.at<PIXPOINT>(at + L::element::position);
  e.ofs = r.at<PIXPOINT>(at + L::element::pivot);
  e.image_flags = r.u32(at + L::element::draw_flags);
  switch (e.kind) {
    case ELEMENT_TYPE_NEEDLE: {
      // The token is the first 32 bits of the MODULE_VAR, so one address serves both to read the
      // token now and to fill the slot later.
      e.slots[0] = {at + L::needle::source, r.u32(at + L::needle::source)};
      e.callbacks[0] = r.u32(at + L::needle::callback);
      std::uint32_t table = r.u32(at + L::needle::table);
      std::uint32_t count = r.u32(at + L::needle::table_count);
      // With no table the stored count means nothing; zeroing it before the bound check lets such
      // a needle through with an empty table whatever its count says.
      if (table == 0) count = 0;
      if (count > kMostTableEntries) {
        throw HostError("a needle's mapping table of " + std::to_string(count) + " entries");
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t entry = table + i * L::table_entry::size;
        e.table.push_back({.pt = r.at<PIXPOINT>(entry + L::table_entry::x),
                           .value = r.at<double>(entry + L::table_entry::value),
                           .degrees = 0.0});
      }
      break;
    }
    case ELEMENT_TYPE_ICON:
      e.slots[0] = {at + L::icon::source, r.u32(at + L::icon::source)};
      e.callbacks[0] = r.u32(at + L::icon::callback);
      e.picture_count = r.u32(at + L::icon::count_again);
      break;
    case ELEMENT_TYPE_MOVING_IMAGE:
      // Index 0 is x and index 1 is y in both slots and callbacks; code that loops over axes()
      // relies on the two arrays agreeing.
      e.slots = {SlotRecord{at + L::moving::source_x, r.u32(at + L::moving::source_x)},
                 SlotRecord{at + L::moving::source_y, r.u32(at + L::moving::source_y)}};
      e.callbacks = {r.u32(at + L::moving::callback_x), r.u32(at + L::moving::callback_y)};
      e.range = {r.at<double>(at + L::moving::min_x), r.at<double>(at + L::moving::max_x),
                 r.at<double>(at + L::moving::min_y), r.at<double>(at + L::moving::max_y)};
      break;
    default:
      break;
  }
  return e;
}

// Depth first: the element is recorded, then each follower with its whole subtree before the next
// follower. An element A listing B and C, with B listing D, gives A, B, D, C. Any element reached
// a second time is refused, even through two separate lists. The size limit also bounds the
// recursion depth: 1024 elements pass and the next one throws.
void visit(const Reader& r, std::uint32_t element, std::vector<std::uint32_t>& seen, GaugeRecords& out) {
  if (std::find(seen.begin(), seen.end(), element) != seen.end()) {
    throw HostError("gauge element chain loops back to resource " + std::to_string(r.u32(element + L::element::resource)));
  }
  if (seen.size() >= kMostElements) throw HostError("gauge element chain is longer than 1024 elements");
  // Marked before the followers are visited; otherwise an element that lists itself would recurse
  // without being noticed.
  seen.push_back(element);
  out.elements.push_back(read_element(r, element));
  std::uint32_t next = r.u32(element + L::element::next);
  if (next == 0) return;
  for (std::uint32_t i = 0;; ++i) {
    if (i >= kMostElements) throw HostError("gauge element's next-element list has no end");
    // The list is an array of 32-bit addresses ended by a zero, hence the step of 4 bytes whatever
    // the host's pointer size.
    std::uint32_t follower = r.u32(next + 4 * i);
    if (follower == 0) break;
    visit(r, follower, seen, out);
  }
}

// Turns the nested list into child areas in background pixels. A parent entry at (10, 20) followed
// by a child at (5, 5) gives an area at (15, 25) with the child's own width and height. Parents
// are not stacked: a new one replaces the last, and its box is not offset by it. A null list gives
// no areas.
void read_areas(const Reader& r, std::uint32_t list, GaugeRecords& out) {
  if (list == 0) return;
  PIXBOX parent = {0, 0, 0, 0};
  for (std::size_t i = 0; i < kMostMouseRects; ++i) {
    std::uint32_t at = list + static_cast<std::uint32_t>(i) * L::mouse::size;
    std::uint32_t type = r.u32(at + L::mouse::type);
    PIXBOX box = r.at<PIXBOX>(at + L::mouse::box);
    switch (type) {
      case MOUSE_RECT_EOL:
        return;
      case MOUSE_RECT_PARENT:
        parent = box;
        break;
      case MOUSE_RECT_CHILD: {
        std::uint32_t action = r.u32(at + L::mouse::action);
        // The entry index counts parent and end entries too, so it points into the module's list
        // and differs from the area's position in out.areas.
        out.areas.push_back({.area = {.box = {.x = parent.x + box.x, .y = parent.y + box.y,
                                              .width = box.width, .height = box.height},
                                      .entry = static_cast<int>(i),
                                      .flags = r.u32(at + L::mouse::flags),
                                      .cursor = r.at<std::int32_t>(at + L::mouse::cursor),
                                      .has_action = action != 0},
                             .action = action});
        break;
      }
      case MOUSE_RECT_END_PARENT:
        parent = {0, 0, 0, 0};
        break;
      default:
        throw HostError("mouse-area list has an entry of unknown type " + std::to_string(type));
    }
  }
  throw HostError("mouse-area list has no end");
}

}  // namespace

std::vector<MouseArea> GaugeRecords::mouse_areas() const {
  std::vector<MouseArea> list;
  for (const AreaRecord& a : areas) list.push_back(a.area);
  return list;
}

// Going through axes() keeps the unused second slot of a needle or icon out. Token 0 means no
// variable and is skipped, and a token shared by several elements keeps its first place.
std::vector<ID32> GaugeRecords::source_tokens() const {
  std::vector<ID32> tokens;
  for (const ElementRecord& e : elements) {
    for (int axis = 0; axis < e.axes(); ++axis) {
      ID32 token = e.slots[axis].token;
      if (token != 0 && std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.push_back(token);
    }
  }
  return tokens;
}

// The identity checks run before anything is walked, since the other offsets mean something only
// in a gauge module. A gauge without a name is accepted and leaves the name empty.
GaugeRecords read_gauge_records(const ReadMemory& memory, std::uint32_t linkage, const std::string& path) {
  Reader r(memory);
  GaugeRecords out;
  try {
    std::uint32_t module_id = r.u32(linkage + L::linkage::module_id);
    if (module_id != MODULE_ID_GAUGE) {
      char ids[64];
      std::snprintf(ids, sizeof ids, " has module id 0x%X, expected 0x%X", module_id, MODULE_ID_GAUGE);
      throw HostError("not a gauge module: " + path + ids);
    }
    out.header = r.u32(linkage + L::linkage::gauge_headers);
    if (out.header == 0) throw HostError("not a gauge module: " + path + " lists no gauge header");
    std::uint32_t version = r.u32(out.header + L::gauge::version);
    if (version != GAUGE_HEADER_VERSION) {
      throw HostError("not a gauge module: " + path + " has gauge header version " + std::to_string(version) +
                      ", expected 800");
    }
    std::uint32_t list = r.u32(out.header + L::gauge::elements);
    // Only the first entry of the header's element list is followed; a null list and a null first
    // entry are refused alike.
    std::uint32_t root = list ? r.u32(list) : 0;
    if (root == 0) throw HostError("not a gauge module: " + path + " has no root element");
    if (std::uint32_t name = r.u32(out.header + L::gauge::name)) out.name = r.c_string(name);
    out.service_callback = r.u32(out.header + L::gauge::callback);
    std::vector<std::uint32_t> seen;
    visit(r, root, seen, out);
    read_areas(r, r.u32(out.header + L::gauge::mouse_areas), out);
  } catch (const HostError& e) {
    // The identity errors already contain the path and go on unchanged. Errors from the walk or
    // from unmapped memory do not know it, so it is put in front here. Rewording the "not a gauge
    // module" prefix would make those messages name the path twice.
    std::string what = e.what();
    if (what.rfind("not a gauge module", 0) == 0) throw;
    throw HostError(path + ": " + what);
  }
  return out;
}

}  // namespace gaugehost
