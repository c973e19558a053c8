// The module records: ImportTable, Linkage, the gauge header and the element chain with its tables, frames and masks.
#include "host/check/checker.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace gaugehost::check_detail {

// Follows the module's records from its two exports. Linkage yields the gauge header, the header
// yields the mouse list and the root element, and each element yields the next until a zero
// address ends the chain. Every record is fetched through image_, which gives nothing when it does
// not fit, and that ends the branch concerned; wrong values are reported and the walk goes on.
// check_gauge stores the header's address before the chain is walked, because every element must
// point back to it.
void Checker::check_import_table(Exported exported) {
  auto table = image_.record_at_rva(exported.rva, lay::imports::size);
  if (!table) {
    finding("ImportTable at RVA " + hex(exported.rva) + " lies outside the image");
    return;
  }
  // The table is two pairs of 32-bit words: the first entry at offsets 0 and 4, the closing one at
  // 8 and 12.
  if (table->u32(0) != IMPORT_ID_PANELS || table->u32(4) != 0) {
    finding("ImportTable entry 1 is (" + hex(table->u32(0)) + ", " + hex(table->u32(4)) + "), expected (0xf, null)");
  }
  if (table->u32(8) != 0 || table->u32(12) != 0) {
    finding("ImportTable entry 2 is (" + hex(table->u32(8)) + ", " + hex(table->u32(12)) + "), expected (0, null)");
  }
}

// Returns the address of the gauge header, when there is one to follow.
std::optional<std::uint32_t> Checker::check_linkage(Exported exported) {
  namespace l = lay::linkage;
  auto linkage = image_.record_at_rva(exported.rva, l::size);
  if (!linkage) {
    finding("Linkage at RVA " + hex(exported.rva) + " lies outside the image");
    return std::nullopt;
  }
  if (linkage->u32(l::module_id) != MODULE_ID_GAUGE) {
    finding("Linkage: module id " + hex(linkage->u32(l::module_id)) + ", expected 0x13");
  }
  code_pointer(linkage->u32(l::module_init), "Linkage: module init function");
  code_pointer(linkage->u32(l::module_deinit), "Linkage: module deinit function");
  expect_zero(linkage->u32(l::flags), "Linkage: module flags");
  expect_zero(linkage->u32(l::priority), "Linkage: module priority");
  if (linkage->u32(l::version) != MODULE_VERSION) {
    finding("Linkage: module version " + hex(linkage->u32(l::version)) + ", expected 0x800");
  }
  std::uint32_t header = linkage->u32(l::gauge_headers);
  // The header list lies inside the Linkage record itself: one address and a null that ends it. A
  // second address is reported, but only the first header is followed.
  std::uint32_t second = linkage->u32(l::gauge_headers + 4);
  if (second != 0) finding("Linkage: the gauge header list holds a second entry " + hex(second) + " where null belongs");
  if (header == 0) {
    finding("Linkage lists no gauge header");
    return std::nullopt;
  }
  return header;
}

void Checker::check_gauge(std::uint32_t address) {
  namespace g = lay::gauge;
  auto header = image_.record(address, g::size);
  if (!header) {
    finding("the gauge header at " + hex(address) + " lies outside the image");
    return;
  }
  // Set before check_chain runs, since check_element compares each element's gauge field with it.
  header_address_ = address;
  if (header->u32(g::version) != GAUGE_HEADER_VERSION) {
    finding("gauge header version " + std::to_string(header->u32(g::version)) + ", expected 800");
  }
  std::uint32_t name_address = header->u32(g::name);
  // A null name address is not looked up; it takes the same path as an unreadable string and is
  // reported as 0x0.
  auto name = name_address == 0 ? std::nullopt : image_.c_string(name_address, longest_gauge_name);
  if (!name) {
    finding("the gauge name at " + hex(name_address) + " is not a string inside the image");
  } else if (*name != name_) {
    finding("the gauge name \"" + *name + "\" is not the file's name \"" + name_ + "\"");
  }
  const std::pair<std::uint32_t, const char*> routines[] = {
      {g::query, "query"},       {g::install, "install"}, {g::initialize, "initialise"}, {g::update, "update"},
      {g::generate, "generate"}, {g::draw, "draw"},       {g::kill, "kill"}};
  for (auto [at, what] : routines) {
    if (header->u32(at) != 0) finding(std::string("gauge header: the ") + what + " routine is set, expected null");
  }
  if (header->u32(g::width_mm) != 100) finding("gauge header: default width " + std::to_string(header->u32(g::width_mm)) + " mm, expected 100");
  expect_zero(header->u32(g::height_mm), "gauge header: default height");
  // A NaN differs from 0.0 as well, so it is reported here too.
  if (header->f64(g::x_adjust) != 0.0 || header->f64(g::y_adjust) != 0.0) finding("gauge header: x and y adjustment are not 0");
  if (header->u32(g::position) != 0 || header->u32(g::position + 4) != 0) finding("gauge header: position is not (0, 0)");
  expect_zero(header->u32(g::user_data), "gauge header: user data");
  expect_zero(header->u32(g::parameters), "gauge header: parameters");
  expect_zero(header->u32(g::usage), "gauge header: usage");
  code_pointer(header->u32(g::callback), "gauge header: the service callback");

  std::uint32_t list = header->u32(g::elements);
  // Two steps lead to the root: the header holds the address of a list, and the list's first word
  // holds the address of the element.
  if (list == 0) {
    finding("gauge header: the element list is missing (null)");
  } else if (auto root = image_.record(list, 4); !root) {
    finding("gauge header: the element list at " + hex(list) + " lies outside the image");
  } else if (root->u32(0) == 0) {
    finding("gauge header: the element list holds no root element");
  } else {
    check_chain(root->u32(0));
  }

  std::uint32_t areas = header->u32(g::mouse_areas);
  if (areas == 0) {
    finding("gauge header: the mouse-area list is missing (null)");
  } else {
    check_mouse_list(areas);
  }
}

// Walks the elements in order, numbering them from 1. Two guards make it end whatever the
// addresses are: the length limit and the search for an address already visited.
void Checker::check_chain(std::uint32_t address) {
  std::vector<std::uint32_t> seen;
  // Handed to check_element by reference, so that a block used by one element is still known when
  // a later one claims it.
  std::map<std::uint32_t, int> blocks;  // resource block -> element using it
  for (int index = 1; address != 0; ++index) {
    if (index > longest_chain) {
      finding("the element chain does not end within " + std::to_string(longest_chain) + " elements");
      return;
    }
    auto again = std::find(seen.begin(), seen.end(), address);
    if (again != seen.end()) {
      // For a chain 1, 2, 3 and back to 2, the repeat is met at index 4, and the message says that
      // element 3 is followed by element 2 again.
      finding("element " + std::to_string(index - 1) + " is followed by element " +
              std::to_string(again - seen.begin() + 1) + " again: the chain has a cycle");
      return;
    }
    seen.push_back(address);
    auto follower = check_element(index, address, blocks);
    // Nothing means the chain is broken and has its finding; a zero address is the regular end and
    // stops the loop by its condition.
    if (!follower) return;
    address = *follower;
  }
}

// Checks one element; returns the address of its follower (0 at the end),
// or nothing when the chain cannot be followed further.
std::optional<std::uint32_t> Checker::check_element(int index, std::uint32_t address, std::map<std::uint32_t, int>& blocks) {
  namespace e = lay::element;
  std::string label = "element " + std::to_string(index);
  // Only the part common to all types is read here. The check for each type fetches its longer
  // record again from the same address, with its own bounds test.
  auto header = image_.record(address, e::size);
  if (!header) {
    finding(label + " at " + hex(address) + " lies outside the image");
    return std::nullopt;
  }
  std::uint32_t type = header->u32(e::type);
  std::uint32_t resource = header->u32(e::resource);
  const char* kind = kind_name(type);
  label += " (" + (kind ? std::string(kind) : "type " + std::to_string(type)) + " " + std::to_string(resource) + ")";

  // An unknown type does not stop the check: the common fields are still tested and the chain is
  // still followed.
  if (kind == nullptr) finding(label + ": type " + std::to_string(type) + " is not used (0 static, 1 needle, 4 icon, 5 moving)");
  // The root is held to the background's id and never enters the block map; the block rule applies
  // from element 2 on.
  if (index == 1) {
    if (type != ELEMENT_TYPE_STATIC_IMAGE || resource != background_id) {
      finding(label + ": the root element must be the background, a static image of bitmap 256");
    }
    if (header->u32(e::position) != 0 || header->u32(e::position + 4) != 0) finding(label + ": the background is not at (0, 0)");
  } else if (resource % block_size != 0 || resource < first_block) {
    // For example, 4608 is 18 x 256 and passes, while 4400 lies between two multiples and is
    // reported. Such an id is not entered in the block map.
    finding(label + ": resource id " + std::to_string(resource) + " does not start a block (a multiple of 256 from 4352)");
  } else if (auto [it, fresh] = blocks.emplace(resource, index); !fresh) {
    // emplace leaves an existing entry alone, so the message names the element that took the block
    // first.
    finding(label + ": resource block " + std::to_string(resource) + " is element " + std::to_string(it->second) + "'s as well");
  }
  if (header->u32(e::draw_flags) != draw_flags) finding(label + ": draw flags " + hex(header->u32(e::draw_flags)) + ", expected 0x83");
  if (header->u32(e::gauge) != header_address_) {
    finding(label + ": its gauge header is " + hex(header->u32(e::gauge)) + ", not the module's " + hex(header_address_));
  }
  // Needles are exempt: for them these two words hold the pivot, which may lie anywhere.
  if (type != ELEMENT_TYPE_NEEDLE && (header->u32(e::pivot) != 0 || header->u32(e::pivot + 4) != 0)) {
    finding(label + ": offset is not (0, 0)");
  }
  expect_zero(header->u32(e::previous), label + ": previous element");
  expect_zero(header->u32(e::aset_flags), label + ": special-instrumentation flags");
  check_failures(label, header->u32(e::failures));
  // Called for its finding alone; the image itself is not needed here.
  bitmap(resource, label + ": its bitmap");

  switch (type) {
    case ELEMENT_TYPE_NEEDLE: check_needle(label, address); break;
    case ELEMENT_TYPE_ICON: check_icon(label, address, resource); break;
    case ELEMENT_TYPE_MOVING_IMAGE: check_moving(label, address, resource); break;
    default: break;
  }
  return follower(label, header->u32(e::next));
}

// An empty list is still a list: the pointer must be set and its first key must be 0. Later
// entries are not read.
void Checker::check_failures(const std::string& label, std::uint32_t list) {
  if (list == 0) {
    finding(label + ": the failure list is missing (null)");
  } else if (auto first = image_.record(list, lay::failure::size); !first) {
    finding(label + ": the failure list at " + hex(list) + " lies outside the image");
  } else if (first->i32(lay::failure::key) != 0) {
    finding(label + ": the failure list is not empty (first key " + std::to_string(first->i32(lay::failure::key)) + ")");
  }
}

// Returns the next element's address, 0 when the chain ends here, or nothing when the list cannot
// be read to its end. A null list pointer and a list that starts with null both count as the end.
std::optional<std::uint32_t> Checker::follower(const std::string& label, std::uint32_t list) {
  if (list == 0) return 0;
  std::vector<std::uint32_t> entries;
  for (int i = 0; i < most_followers; ++i) {
    // In 64 bits, so that a list at the top of the address space cannot wrap round to address 0.
    std::uint64_t at = list + 4ull * i;
    auto entry = at > UINT32_MAX ? std::nullopt : image_.record(static_cast<std::uint32_t>(at), 4);
    if (!entry) {
      finding(label + ": the next-element list at " + hex(list) + " runs outside the image");
      return std::nullopt;
    }
    if (entry->u32(0) == 0) break;
    entries.push_back(entry->u32(0));
  }
  // The loop leaves this many entries only if it found no closing null; a list that ends in time
  // has fewer.
  if (entries.size() >= static_cast<std::size_t>(most_followers)) {
    finding(label + ": the next-element list does not end within " + std::to_string(most_followers) + " entries");
    return std::nullopt;
  }
  if (entries.size() > 1) {
    finding(label + ": " + std::to_string(entries.size()) + " followers, expected a single one");
  }
  // With entries A, B and null, the second follower has been reported and the walk goes on with A.
  return entries.empty() ? 0 : entries.front();
}

// Checks the needle's own fields, then its mapping table. The table's address, count and extent
// are settled before any entry is read.
void Checker::check_needle(const std::string& label, std::uint32_t address) {
  namespace n = lay::needle;
  auto needle = image_.record(address, n::size);
  if (!needle) {
    finding(label + ": the needle record runs outside the image");
    return;
  }
  code_pointer(needle->u32(n::callback), label + ": the value callback");
  if (needle->f64(n::max_turn) != 0.0) {
    finding(label + ": maximum turn rate " + exact_number(needle->f64(n::max_turn)) + ", expected 0");
  }
  std::uint32_t table = needle->u32(n::table);
  std::uint32_t count = needle->u32(n::table_count);
  if (table == 0) {
    finding(label + ": the mapping table is missing (null)");
    return;
  }
  if (count == 0) {
    finding(label + ": the mapping table has no entries");
    return;
  }
  // Comes before the multiplication below, where an unbounded count could overflow the 32-bit size
  // and make a huge table look small.
  if (count > longest_table) {
    finding(label + ": the mapping table claims " + std::to_string(count) + " entries");
    return;
  }
  auto entries = image_.record(table, count * lay::table_entry::size);
  if (!entries) {
    finding(label + ": the mapping table of " + std::to_string(count) + " entries at " + hex(table) +
            " does not lie inside the image");
    return;
  }
  for (std::uint32_t i = 1; i < count; ++i) {
    double before = entries->f64((i - 1) * lay::table_entry::size + lay::table_entry::value);
    double value = entries->f64(i * lay::table_entry::size + lay::table_entry::value);
    // Written as a negation so that a NaN fails as well as an equal or smaller value. Values 10,
    // 20, 20 are reported at entry 2, as entries count from 0 here, and the first break ends the
    // check.
    if (!(value > before)) {
      finding(label + ": mapping table not in ascending order of value (entry " + std::to_string(i) + ": " +
              exact_number(value) + " after " + exact_number(before) + ")");
      return;
    }
  }
}

void Checker::check_icon(const std::string& label, std::uint32_t address, std::uint32_t resource) {
  namespace i = lay::icon;
  auto icon = image_.record(address, i::size);
  if (!icon) {
    finding(label + ": the icon record runs outside the image");
    return;
  }
  code_pointer(icon->u32(i::callback), label + ": the value callback");
  expect_zero(icon->u32(i::switch_type), label + ": switch type");
  if (icon->f64(i::scale) != 0.0) finding(label + ": scale " + exact_number(icon->f64(i::scale)) + ", expected 0");
  expect_zero(icon->u32(i::offset), label + ": frame offset");
  std::uint32_t count = icon->u32(i::count);
  // A disagreement is only reported; the checks below go by the first copy.
  if (icon->u32(i::count_again) != count) {
    finding(label + ": the icon count's two copies disagree (" + std::to_string(count) + " and " +
            std::to_string(icon->u32(i::count_again)) + ")");
  }
  if (count == 0) {
    finding(label + ": the icon has no frames");
  } else if (count > block_size) {
    // More frames than this would run into the ids of the next block, so they are not looked up
    // one by one.
    finding(label + ": icon count " + std::to_string(count) + " exceeds its block of 256 resource ids");
  } else {
    // Frame k is the bitmap k ids after the element's own: resource 4352 with 3 frames looks up
    // 4353 and 4354. Frame 0 is the element's bitmap, which check_element has looked up already.
    for (std::uint32_t k = 1; k < count; ++k) bitmap(resource + k, label + ": frame " + std::to_string(k));
  }
}

// Checks both value callbacks and their ranges, then that the strip is large enough to fill its
// window. The window mask is the bitmap whose id follows the strip's.
void Checker::check_moving(const std::string& label, std::uint32_t address, std::uint32_t resource) {
  namespace m = lay::moving;
  auto moving = image_.record(address, m::size);
  if (!moving) {
    finding(label + ": the moving-image record runs outside the image");
    return;
  }
  code_pointer(moving->u32(m::callback_x), label + ": the x value callback");
  code_pointer(moving->u32(m::callback_y), label + ": the y value callback");
  for (auto [min, max, axis] : {std::tuple{m::min_x, m::max_x, "x"}, std::tuple{m::min_y, m::max_y, "y"}}) {
    // Equal limits pass. The negated test also catches a NaN in either limit, for which every
    // ordering comparison is false.
    if (!(moving->f64(min) <= moving->f64(max))) {
      finding(label + ": the " + axis + " range " + exact_number(moving->f64(min)) + " to " +
              exact_number(moving->f64(max)) + " runs backwards");
    }
  }
  const Bitmap* mask = bitmap(resource + 1, label + ": the window mask");
  // Looked up directly and not through bitmap(), because check_element has already asked for this
  // id there and a missing strip would be reported twice.
  const Bitmap* strip = bitmaps_.contains(resource) && bitmaps_.at(resource) ? &*bitmaps_.at(resource) : nullptr;
  // Compared only when both images were decoded. Either dimension is enough: a strip of 300 x 80
  // under a mask of 100 x 90 is reported for its height.
  if (mask != nullptr && strip != nullptr && (strip->width < mask->width || strip->height < mask->height)) {
    finding(label + ": the strip (" + std::to_string(strip->width) + " x " + std::to_string(strip->height) +
            ") is smaller than its window mask (" + std::to_string(mask->width) + " x " +
            std::to_string(mask->height) + ")");
  }
}

}  // namespace gaugehost::check_detail
