#include "host/check/module_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <map>
#include <set>
#include <system_error>

#include "host/files/dib.h"
#include "host/check/record_layout.h"
#include "host/base/text.h"
#include "runtime/panel.h"

namespace gaugehost {
namespace {

namespace lay = layout;

// Bounds on walks through data read from the file: far beyond any real gauge,
// small enough that a corrupt file is answered at once.
constexpr int longest_chain = 64;
constexpr int most_followers = 16;
constexpr std::uint32_t longest_table = 4096;
constexpr int longest_mouse_list = 256;
constexpr std::size_t longest_gauge_name = 256;
constexpr std::uint32_t block_size = 256;  // resource ids each element owns
constexpr std::uint32_t first_block = 4352;
constexpr std::size_t most_findings = 100;

constexpr std::uint32_t background_id = 256;
constexpr std::uint32_t draw_flags = 0x83;
constexpr std::uint32_t click = 0x20000000;
constexpr std::uint32_t click_repeating = 0x20200000;

// The shortest text that reads back as the same double.
std::string number(double value) {
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Findings quote names and texts from the file, which may hold any bytes:
// printable ASCII stays, every other byte is written \xNN, so a finding is
// always one line of valid text (and valid in JSON).
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

// A record's bytes as read from the image.
class Record {
 public:
  explicit Record(std::uint32_t size) : bytes_(size) {}
  std::span<std::uint8_t> bytes() { return bytes_; }

  std::uint32_t u32(std::uint32_t at) const {
    return static_cast<std::uint32_t>(bytes_.at(at)) | static_cast<std::uint32_t>(bytes_.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(bytes_.at(at + 2)) << 16 | static_cast<std::uint32_t>(bytes_.at(at + 3)) << 24;
  }
  std::int32_t i32(std::uint32_t at) const { return static_cast<std::int32_t>(u32(at)); }
  double f64(std::uint32_t at) const {
    std::uint64_t bits = u32(at) | static_cast<std::uint64_t>(u32(at + 4)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Pointers stored in the module's data are 32-bit addresses at its preferred base.
class Image {
 public:
  explicit Image(const PeFile& file) : file_(file) {}

  // The RVA of `length` bytes at `address`, or nothing when they leave the image.
  std::optional<std::uint32_t> rva(std::uint32_t address, std::uint64_t length) const {
    if (address < file_.image_base()) return std::nullopt;
    std::uint64_t rva = address - file_.image_base();
    if (rva + length > file_.size_of_image()) return std::nullopt;
    return static_cast<std::uint32_t>(rva);
  }

  std::uint32_t address_of_rva(std::uint32_t rva) const {
    return static_cast<std::uint32_t>(file_.image_base() + rva);
  }

  std::optional<Record> record_at_rva(std::uint32_t rva, std::uint32_t size) const {
    Record record(size);
    if (!file_.read_image(rva, record.bytes())) return std::nullopt;
    return record;
  }

  std::optional<Record> record(std::uint32_t address, std::uint32_t size) const {
    auto at = rva(address, size);
    if (!at) return std::nullopt;
    return record_at_rva(*at, size);
  }

  bool is_code(std::uint32_t address) const {
    auto at = rva(address, 1);
    const PeSection* section = at ? file_.section_containing(*at) : nullptr;
    return section != nullptr && section->executable();
  }

  // A NUL-terminated string of at most `longest` characters, or nothing.
  std::optional<std::string> c_string(std::uint32_t address, std::size_t longest) const {
    std::string text;
    std::array<std::uint8_t, 1> byte{};
    for (std::size_t i = 0; i <= longest; ++i) {
      if (address + i > UINT32_MAX) return std::nullopt;
      auto at = rva(static_cast<std::uint32_t>(address + i), 1);
      if (!at || !file_.read_image(*at, byte)) return std::nullopt;
      if (byte[0] == 0) return text;
      text.push_back(static_cast<char>(byte[0]));
    }
    return std::nullopt;
  }

 private:
  const PeFile& file_;
};

const char* kind_name(std::uint32_t type) {
  switch (type) {
    case 0: return "static";
    case 1: return "needle";
    case 4: return "icon";
    case 5: return "moving";
    default: return nullptr;
  }
}

class Checker {
 public:
  Checker(const PeFile& file, std::string gauge_name) : file_(file), image_(file), name_(std::move(gauge_name)) {}

  std::vector<std::string> run() {
    check_file_kind();
    check_imports();
    auto [linkage, import_table] = check_exports();
    check_bitmaps();
    check_version();
    if (import_table) check_import_table(*import_table);
    if (linkage) {
      if (auto header = check_linkage(*linkage)) check_gauge(*header);
    }
    return std::move(findings_);
  }

 private:
  void finding(std::string text) {
    if (findings_.size() < most_findings) {
      findings_.push_back(printable(text));
    } else if (findings_.size() == most_findings) {
      findings_.push_back("further findings are left out");
    }
  }

  // A function pointer the host calls: present and in the module's code.
  void code_pointer(std::uint32_t address, const std::string& what) {
    if (address == 0) {
      finding(what + " is missing (null)");
    } else if (!image_.rva(address, 1)) {
      finding(what + " " + hex(address) + " lies outside the image");
    } else if (!image_.is_code(address)) {
      finding(what + " " + hex(address) + " does not point into code");
    }
  }

  void expect_zero(std::uint32_t value, const std::string& what) {
    if (value != 0) finding(what + " is " + hex(value) + ", expected 0");
  }

  // ---- The file as a whole ------------------------------------------------

  void check_file_kind() {
    if (file_.machine() != pe_machine_i386) finding("machine " + hex(file_.machine()) + " is not i386 (32-bit x86)");
    if (!file_.is_pe32()) finding("optional header is PE32+, not PE32");
    if (!file_.is_dll()) finding("the file is not marked as a DLL");
  }

  struct Exported {
    std::uint32_t rva;
  };

  std::pair<std::optional<Exported>, std::optional<Exported>> check_exports() {
    std::optional<Exported> linkage, import_table;
    for (const PeExport& e : file_.exports()) {
      std::optional<Exported>* slot = nullptr;
      std::uint32_t ordinal = 0;
      if (e.name == "Linkage") {
        slot = &linkage;
        ordinal = 1;
      } else if (e.name == "ImportTable") {
        slot = &import_table;
        ordinal = 2;
      }
      if (slot == nullptr || *slot) {
        std::string what = "extra export ";
        what += e.name.empty() ? std::string("#") : e.name + " (ordinal ";
        what += std::to_string(e.ordinal);
        if (!e.name.empty()) what += ")";
        finding(what);
        continue;
      }
      if (e.ordinal != ordinal) {
        finding("export " + e.name + " has ordinal " + std::to_string(e.ordinal) + ", expected " + std::to_string(ordinal));
      }
      if (!e.forwarder.empty()) {
        finding("export " + e.name + " is forwarded to " + e.forwarder);
        continue;
      }
      if (!e.is_data) finding("export " + e.name + " is not data (it lies in code or in no section)");
      *slot = Exported{e.rva};
    }
    if (!linkage) finding("no export Linkage");
    if (!import_table) finding("no export ImportTable");
    if (!file_.export_library_name().empty() && file_.export_library_name() != name_ + ".gau") {
      finding("the export directory names the library \"" + file_.export_library_name() + "\", not \"" + name_ +
              ".gau\"");
    }
    return {linkage, import_table};
  }

  void check_imports() {
    static const std::set<std::string> loader = {"LoadLibraryA", "GetProcAddress", "FreeLibrary"};
    for (const PeImport& import : file_.imports()) {
      if (lower_case(import.library) != "kernel32.dll" || !loader.contains(import.function)) {
        finding("imports " + import.function + " from " + import.library +
                ": only LoadLibraryA, GetProcAddress and FreeLibrary of KERNEL32 are allowed");
      }
    }
  }

  // ---- Resources -----------------------------------------------------------

  // Every bitmap: US English, uncompressed, 24-bit or 8-bit with 256 colours.
  void check_bitmaps() {
    for (const PeResource& resource : file_.resources()) {
      if (resource.type != resource_type_bitmap) continue;
      std::string what = "bitmap " + std::to_string(resource.id);
      if (resource.language != language_en_us) {
        finding(what + " is in language " + std::to_string(resource.language) + ", not 1033");
        continue;
      }
      if (bitmaps_.contains(resource.id)) continue;
      try {
        Bitmap bitmap = decode_dib(resource.bytes);
        if (bitmap.bits_per_pixel == 8 && bitmap.palette.size() != 256) {
          finding(what + " is 8-bit with a " + std::to_string(bitmap.palette.size()) + "-entry palette, not 256");
        }
        bitmaps_.emplace(resource.id, std::move(bitmap));
      } catch (const DibError& e) {
        finding(what + " cannot be read: " + e.what());
        bitmaps_.emplace(resource.id, std::nullopt);
      }
    }
    if (!bitmaps_.contains(background_id)) finding("the background, bitmap 256, is missing");
  }

  // The bitmap with `id` in US English, when it is there and readable; a
  // finding naming `what` when it is missing.
  const Bitmap* bitmap(std::uint32_t id, const std::string& what) {
    auto it = bitmaps_.find(id);
    if (it == bitmaps_.end()) {
      // One in another language has its finding already.
      if (file_.find_resource(resource_type_bitmap, id) == nullptr) {
        finding(what + " (bitmap " + std::to_string(id) + ") is missing");
      }
      return nullptr;
    }
    return it->second ? &*it->second : nullptr;
  }

  void check_version() {
    const PeResource* resource = file_.find_resource(resource_type_version, 1, language_en_us);
    if (resource == nullptr) {
      const PeResource* other = file_.find_resource(resource_type_version, 1);
      finding(other ? "the version resource is in language " + std::to_string(other->language) + ", not 1033"
                    : "no version resource (id 1)");
      return;
    }
    VersionInfo info;
    try {
      info = parse_version_info(resource->bytes);
    } catch (const PeError& e) {
      finding(std::string("the version resource cannot be read: ") + e.what());
      return;
    }
    auto field = [&](const char* what, std::uint64_t value, std::uint64_t expected) {
      if (value != expected) finding(std::string("version resource: ") + what + " is " + hex(value) + ", expected " + hex(expected));
    };
    if (info.file_version.to_string() != "1.0.0.0") finding("version resource: file version is " + info.file_version.to_string() + ", expected 1.0.0.0");
    if (info.product_version.to_string() != "1.0.0.0") finding("version resource: product version is " + info.product_version.to_string() + ", expected 1.0.0.0");
    field("file flags mask", info.flags_mask, 0x3F);
    field("file flags", info.flags, 0);
    field("operating system", info.os, 0x10004);
    field("file type", info.type, 1);
    field("file subtype", info.subtype, 0);
    field("date", info.date, 0);
    if (info.translations != std::vector<Translation>{{0x0409, 0x04B0}}) {
      finding("version resource: the translation list is not the one pair 0x0409, 0x04B0");
    }
    auto table = std::find_if(info.string_tables.begin(), info.string_tables.end(),
                              [](const auto& t) { return lower_case(t.first) == "040904b0"; });
    if (info.string_tables.size() != 1 || table == info.string_tables.end()) {
      finding("version resource: expected one string table, 040904B0");
      return;
    }
    for (const char* key : {"FileVersion", "ProductVersion"}) {
      auto value = table->second.find(key);
      if (value == table->second.end()) {
        finding(std::string("version resource: no ") + key + " string");
      } else if (value->second != "1.0") {
        finding(std::string("version resource: ") + key + " reads \"" + value->second + "\", expected \"1.0\"");
      }
    }
  }

  // ---- Module records -----------------------------------------------------

  void check_import_table(Exported exported) {
    auto table = image_.record_at_rva(exported.rva, lay::imports::size);
    if (!table) {
      finding("ImportTable at RVA " + hex(exported.rva) + " lies outside the image");
      return;
    }
    if (table->u32(0) != IMPORT_ID_PANELS || table->u32(4) != 0) {
      finding("ImportTable entry 1 is (" + hex(table->u32(0)) + ", " + hex(table->u32(4)) + "), expected (0xf, null)");
    }
    if (table->u32(8) != 0 || table->u32(12) != 0) {
      finding("ImportTable entry 2 is (" + hex(table->u32(8)) + ", " + hex(table->u32(12)) + "), expected (0, null)");
    }
  }

  // Returns the address of the gauge header, when there is one to follow.
  std::optional<std::uint32_t> check_linkage(Exported exported) {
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
    std::uint32_t second = linkage->u32(l::gauge_headers + 4);
    if (second != 0) finding("Linkage: the gauge header list holds a second entry " + hex(second) + " where null belongs");
    if (header == 0) {
      finding("Linkage lists no gauge header");
      return std::nullopt;
    }
    return header;
  }

  void check_gauge(std::uint32_t address) {
    namespace g = lay::gauge;
    auto header = image_.record(address, g::size);
    if (!header) {
      finding("the gauge header at " + hex(address) + " lies outside the image");
      return;
    }
    header_address_ = address;
    if (header->u32(g::version) != GAUGE_HEADER_VERSION) {
      finding("gauge header version " + std::to_string(header->u32(g::version)) + ", expected 800");
    }
    std::uint32_t name_address = header->u32(g::name);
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
    if (header->f64(g::x_adjust) != 0.0 || header->f64(g::y_adjust) != 0.0) finding("gauge header: x and y adjustment are not 0");
    if (header->u32(g::position) != 0 || header->u32(g::position + 4) != 0) finding("gauge header: position is not (0, 0)");
    expect_zero(header->u32(g::user_data), "gauge header: user data");
    expect_zero(header->u32(g::parameters), "gauge header: parameters");
    expect_zero(header->u32(g::usage), "gauge header: usage");
    code_pointer(header->u32(g::callback), "gauge header: the service callback");

    std::uint32_t list = header->u32(g::elements);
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

  // ---- Elements -----------------------------------------------------------

  void check_chain(std::uint32_t address) {
    std::vector<std::uint32_t> seen;
    std::map<std::uint32_t, int> blocks;  // resource block -> element using it
    for (int index = 1; address != 0; ++index) {
      if (index > longest_chain) {
        finding("the element chain does not end within " + std::to_string(longest_chain) + " elements");
        return;
      }
      auto again = std::find(seen.begin(), seen.end(), address);
      if (again != seen.end()) {
        finding("element " + std::to_string(index - 1) + " is followed by element " +
                std::to_string(again - seen.begin() + 1) + " again: the chain has a cycle");
        return;
      }
      seen.push_back(address);
      auto follower = check_element(index, address, blocks);
      if (!follower) return;
      address = *follower;
    }
  }

  // Checks one element; returns the address of its follower (0 at the end),
  // or nothing when the chain cannot be followed further.
  std::optional<std::uint32_t> check_element(int index, std::uint32_t address, std::map<std::uint32_t, int>& blocks) {
    namespace e = lay::element;
    std::string label = "element " + std::to_string(index);
    auto header = image_.record(address, e::size);
    if (!header) {
      finding(label + " at " + hex(address) + " lies outside the image");
      return std::nullopt;
    }
    std::uint32_t type = header->u32(e::type);
    std::uint32_t resource = header->u32(e::resource);
    const char* kind = kind_name(type);
    label += " (" + (kind ? std::string(kind) : "type " + std::to_string(type)) + " " + std::to_string(resource) + ")";

    if (kind == nullptr) finding(label + ": type " + std::to_string(type) + " is not used (0 static, 1 needle, 4 icon, 5 moving)");
    if (index == 1) {
      if (type != ELEMENT_TYPE_STATIC_IMAGE || resource != background_id) {
        finding(label + ": the root element must be the background, a static image of bitmap 256");
      }
      if (header->u32(e::position) != 0 || header->u32(e::position + 4) != 0) finding(label + ": the background is not at (0, 0)");
    } else if (resource % block_size != 0 || resource < first_block) {
      finding(label + ": resource id " + std::to_string(resource) + " does not start a block (a multiple of 256 from 4352)");
    } else if (auto [it, fresh] = blocks.emplace(resource, index); !fresh) {
      finding(label + ": resource block " + std::to_string(resource) + " is element " + std::to_string(it->second) + "'s as well");
    }
    if (header->u32(e::draw_flags) != draw_flags) finding(label + ": draw flags " + hex(header->u32(e::draw_flags)) + ", expected 0x83");
    if (header->u32(e::gauge) != header_address_) {
      finding(label + ": its gauge header is " + hex(header->u32(e::gauge)) + ", not the module's " + hex(header_address_));
    }
    if (type != ELEMENT_TYPE_NEEDLE && (header->u32(e::pivot) != 0 || header->u32(e::pivot + 4) != 0)) {
      finding(label + ": offset is not (0, 0)");
    }
    expect_zero(header->u32(e::previous), label + ": previous element");
    expect_zero(header->u32(e::aset_flags), label + ": special-instrumentation flags");
    check_failures(label, header->u32(e::failures));
    bitmap(resource, label + ": its bitmap");

    switch (type) {
      case ELEMENT_TYPE_NEEDLE: check_needle(label, address); break;
      case ELEMENT_TYPE_ICON: check_icon(label, address, resource); break;
      case ELEMENT_TYPE_MOVING_IMAGE: check_moving(label, address, resource); break;
      default: break;
    }
    return follower(label, header->u32(e::next));
  }

  void check_failures(const std::string& label, std::uint32_t list) {
    if (list == 0) {
      finding(label + ": the failure list is missing (null)");
    } else if (auto first = image_.record(list, lay::failure::size); !first) {
      finding(label + ": the failure list at " + hex(list) + " lies outside the image");
    } else if (first->i32(lay::failure::key) != 0) {
      finding(label + ": the failure list is not empty (first key " + std::to_string(first->i32(lay::failure::key)) + ")");
    }
  }

  std::optional<std::uint32_t> follower(const std::string& label, std::uint32_t list) {
    if (list == 0) return 0;
    std::vector<std::uint32_t> entries;
    for (int i = 0; i < most_followers; ++i) {
      std::uint64_t at = list + 4ull * i;
      auto entry = at > UINT32_MAX ? std::nullopt : image_.record(static_cast<std::uint32_t>(at), 4);
      if (!entry) {
        finding(label + ": the next-element list at " + hex(list) + " runs outside the image");
        return std::nullopt;
      }
      if (entry->u32(0) == 0) break;
      entries.push_back(entry->u32(0));
    }
    if (entries.size() >= static_cast<std::size_t>(most_followers)) {
      finding(label + ": the next-element list does not end within " + std::to_string(most_followers) + " entries");
      return std::nullopt;
    }
    if (entries.size() > 1) {
      finding(label + ": " + std::to_string(entries.size()) + " followers, expected a single one");
    }
    return entries.empty() ? 0 : entries.front();
  }

  void check_needle(const std::string& label, std::uint32_t address) {
    namespace n = lay::needle;
    auto needle = image_.record(address, n::size);
    if (!needle) {
      finding(label + ": the needle record runs outside the image");
      return;
    }
    code_pointer(needle->u32(n::callback), label + ": the value callback");
    if (needle->f64(n::max_turn) != 0.0) finding(label + ": maximum turn rate " + number(needle->f64(n::max_turn)) + ", expected 0");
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
      if (!(value > before)) {
        finding(label + ": mapping table not in ascending order of value (entry " + std::to_string(i) + ": " +
                number(value) + " after " + number(before) + ")");
        return;
      }
    }
  }

  void check_icon(const std::string& label, std::uint32_t address, std::uint32_t resource) {
    namespace i = lay::icon;
    auto icon = image_.record(address, i::size);
    if (!icon) {
      finding(label + ": the icon record runs outside the image");
      return;
    }
    code_pointer(icon->u32(i::callback), label + ": the value callback");
    expect_zero(icon->u32(i::switch_type), label + ": switch type");
    if (icon->f64(i::scale) != 0.0) finding(label + ": scale " + number(icon->f64(i::scale)) + ", expected 0");
    expect_zero(icon->u32(i::offset), label + ": frame offset");
    std::uint32_t count = icon->u32(i::count);
    if (icon->u32(i::count_again) != count) {
      finding(label + ": the icon count's two copies disagree (" + std::to_string(count) + " and " +
              std::to_string(icon->u32(i::count_again)) + ")");
    }
    if (count == 0) {
      finding(label + ": the icon has no frames");
    } else if (count > block_size) {
      finding(label + ": icon count " + std::to_string(count) + " exceeds its block of 256 resource ids");
    } else {
      for (std::uint32_t k = 1; k < count; ++k) bitmap(resource + k, label + ": frame " + std::to_string(k));
    }
  }

  void check_moving(const std::string& label, std::uint32_t address, std::uint32_t resource) {
    namespace m = lay::moving;
    auto moving = image_.record(address, m::size);
    if (!moving) {
      finding(label + ": the moving-image record runs outside the image");
      return;
    }
    code_pointer(moving->u32(m::callback_x), label + ": the x value callback");
    code_pointer(moving->u32(m::callback_y), label + ": the y value callback");
    for (auto [min, max, axis] : {std::tuple{m::min_x, m::max_x, "x"}, std::tuple{m::min_y, m::max_y, "y"}}) {
      if (!(moving->f64(min) <= moving->f64(max))) {
        finding(label + ": the " + axis + " range " + number(moving->f64(min)) + " to " + number(moving->f64(max)) +
                " runs backwards");
      }
    }
    const Bitmap* mask = bitmap(resource + 1, label + ": the window mask");
    const Bitmap* strip = bitmaps_.contains(resource) && bitmaps_.at(resource) ? &*bitmaps_.at(resource) : nullptr;
    if (mask != nullptr && strip != nullptr && (strip->width < mask->width || strip->height < mask->height)) {
      finding(label + ": the strip (" + std::to_string(strip->width) + " x " + std::to_string(strip->height) +
              ") is smaller than its window mask (" + std::to_string(mask->width) + " x " +
              std::to_string(mask->height) + ")");
    }
  }

  // ---- Mouse areas --------------------------------------------------------

  void check_mouse_list(std::uint32_t address) {
    namespace r = lay::mouse;
    enum class Expect { parent, child_or_end, end_of_list } expect = Expect::parent;
    int children = 0;
    for (int i = 0; i < longest_mouse_list; ++i) {
      std::string label = "mouse list entry " + std::to_string(i + 1);
      std::uint64_t at = address + std::uint64_t{r::size} * i;
      auto entry = at > UINT32_MAX ? std::nullopt : image_.record(static_cast<std::uint32_t>(at), r::size);
      if (!entry) {
        finding(label + " at " + hex(at) + " lies outside the image");
        return;
      }
      std::uint32_t type = entry->u32(r::type);
      switch (expect) {
        case Expect::parent:
          if (type != MOUSE_RECT_PARENT) {
            finding("the mouse list does not start with a parent entry (type " + std::to_string(type) + ")");
            return;
          }
          check_plain_entry(*entry, "the mouse list's parent entry");
          expect = Expect::child_or_end;
          break;
        case Expect::child_or_end:
          if (type == MOUSE_RECT_CHILD) {
            check_child(*entry, ++children);
          } else if (type == MOUSE_RECT_END_PARENT) {
            check_plain_entry(*entry, "the mouse list's end-of-parent entry");
            expect = Expect::end_of_list;
          } else {
            finding(label + " has type " + std::to_string(type) + " where a child area (2) or the end of the parent (3) belongs");
            return;
          }
          break;
        case Expect::end_of_list:
          if (type != MOUSE_RECT_EOL) {
            finding(label + " has type " + std::to_string(type) + " where the end of the list (0) belongs");
          } else {
            check_plain_entry(*entry, "the mouse list's end-of-list entry");
          }
          return;
      }
    }
    finding("the mouse list does not end within " + std::to_string(longest_mouse_list) + " entries");
  }

  // Parent, end of parent and end of list: area 0, cursor -1, the rest 0.
  void check_plain_entry(const Record& entry, const std::string& what) {
    namespace r = lay::mouse;
    bool plain = entry.i32(r::cursor) == CURSOR_NONE;
    for (std::uint32_t at : {r::box, r::box + 4, r::box + 8, r::box + 12, r::help_id, r::flags, r::event_id, r::action,
                             r::action_data}) {
      plain = plain && entry.u32(at) == 0;
    }
    if (!plain) finding(what + " is not plain: expected area 0, cursor -1 and every other field 0");
  }

  void check_child(const Record& entry, int number) {
    namespace r = lay::mouse;
    std::int32_t x = entry.i32(r::box), y = entry.i32(r::box + 4), width = entry.i32(r::box + 8),
                 height = entry.i32(r::box + 12);
    std::string label = "mouse area " + std::to_string(number) + " (" + std::to_string(x) + ", " + std::to_string(y) +
                        ", " + std::to_string(width) + ", " + std::to_string(height) + ")";
    if (width <= 0 || height <= 0) {
      finding(label + " is empty");
    } else if (auto it = bitmaps_.find(background_id); it != bitmaps_.end() && it->second) {
      // An area may reach past the background's edge (the host clips it), but
      // its top-left pixel must lie on the background.
      const Bitmap& background = *it->second;
      if (x < 0 || y < 0 || x >= background.width || y >= background.height) {
        finding(label + " starts outside the " + std::to_string(background.width) + " x " +
                std::to_string(background.height) + " background");
      }
    }
    std::uint32_t flags = entry.u32(r::flags);
    if (flags != click && flags != click_repeating) {
      finding(label + ": mouse flags " + hex(flags) + ", expected 0x20000000 or 0x20200000");
    }
    std::int32_t cursor = entry.i32(r::cursor);
    if (cursor != CURSOR_NONE && cursor != CURSOR_UPARROW && cursor != CURSOR_DOWNARROW && cursor != CURSOR_HAND) {
      finding(label + ": cursor " + std::to_string(cursor) + " is none of -1, 1, 2 and 5");
    }
    expect_zero(entry.u32(r::help_id), label + ": help id");
    expect_zero(entry.u32(r::event_id), label + ": event id");
    expect_zero(entry.u32(r::action_data), label + ": action data");
    code_pointer(entry.u32(r::action), label + ": the mouse action");
  }

  const PeFile& file_;
  Image image_;
  std::string name_;
  std::uint32_t header_address_ = 0;
  std::map<std::uint32_t, std::optional<Bitmap>> bitmaps_;  // US English bitmaps by id; nothing when unreadable
  std::vector<std::string> findings_;
};

}  // namespace

std::vector<std::string> check_module_image(const PeFile& file, const std::string& gauge_name) {
  return Checker(file, gauge_name).run();
}

ModuleCheck check_module_bytes(const std::string& file, std::vector<std::uint8_t> bytes) {
  ModuleCheck check{file, std::nullopt, {}};
  std::optional<PeFile> image;
  try {
    image = PeFile::parse(std::move(bytes));
  } catch (const PeError& e) {
    check.unreadable = printable(e.what());
    return check;
  }
  check.findings = check_module_image(*image, std::filesystem::path(file).stem().string());
  return check;
}

ModuleCheck check_module_file(const std::string& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return {path, "no such file", {}};
  if (!std::filesystem::is_regular_file(status)) return {path, "not a regular file", {}};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {path, "cannot open it", {}};
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {path, "read error", {}};
  return check_module_bytes(path, std::move(bytes));
}

std::string check_text(const ModuleCheck& check) {
  if (check.unreadable) return check.file + ": cannot be read: " + *check.unreadable + "\n";
  if (check.findings.empty()) return check.file + ": ok\n";
  std::string text;
  for (const std::string& finding : check.findings) text += check.file + ": " + finding + "\n";
  return text;
}

nlohmann::ordered_json check_json(const ModuleCheck& check) {
  nlohmann::ordered_json out = {{"file", check.file}};
  if (check.unreadable) {
    out["error"] = *check.unreadable;
  } else {
    out["findings"] = check.findings;
  }
  return out;
}

nlohmann::ordered_json check_modules_json(const std::vector<std::string>& paths) {
  nlohmann::ordered_json modules = nlohmann::ordered_json::array();
  for (const std::string& path : paths) modules.push_back(check_json(check_module_file(path)));
  return {{"check", modules}};
}

int run_check_command(const std::vector<std::string>& paths, bool json, std::ostream& out) {
  std::vector<ModuleCheck> checks;
  for (const std::string& path : paths) checks.push_back(check_module_file(path));
  if (json) {
    nlohmann::ordered_json modules = nlohmann::ordered_json::array();
    for (const ModuleCheck& check : checks) modules.push_back(check_json(check));
    out << nlohmann::ordered_json{{"check", modules}}.dump(2) << '\n';
  } else {
    for (const ModuleCheck& check : checks) out << check_text(check);
  }
  return check_status(checks);
}

int check_status(const std::vector<ModuleCheck>& checks) {
  int status = 0;
  for (const ModuleCheck& check : checks) {
    if (check.unreadable) return 2;
    if (!check.findings.empty()) status = 1;
  }
  return status;
}

}  // namespace gaugehost
