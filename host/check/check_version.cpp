// The version resource, field by field.
#include "host/check/checker.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace gaugehost::check_detail {

// Compares the resource with fixed expected values and reports each mismatch through finding(), so
// one run can list several. It stops early only where later steps would have nothing to read: no
// resource, unparsable bytes, or no single matching string table.
void Checker::check_version() {
  const PeResource* resource = file_.find_resource(resource_type_version, 1, language_en_us);
  if (resource == nullptr) {
    // A second lookup without a language tells a resource in the wrong language from one that is
    // absent.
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
  // Comparing whole vectors also reports an empty list, or the right pair followed by another.
  if (info.translations != std::vector<Translation>{{0x0409, 0x04B0}}) {
    finding("version resource: the translation list is not the one pair 0x0409, 0x04B0");
  }
  // The table's name is the translation pair written as eight hex digits, matched in either letter
  // case.
  auto table = std::find_if(info.string_tables.begin(), info.string_tables.end(),
                            [](const auto& t) { return lower_case(t.first) == "040904b0"; });
  // Two tables are a finding even if one is 040904B0. The return also keeps the loop below from
  // using an end iterator.
  if (info.string_tables.size() != 1 || table == info.string_tables.end()) {
    finding("version resource: expected one string table, 040904B0");
    return;
  }
  // These strings must read exactly "1.0", unlike the four-part numeric versions above.
  for (const char* key : {"FileVersion", "ProductVersion"}) {
    auto value = table->second.find(key);
    if (value == table->second.end()) {
      finding(std::string("version resource: no ") + key + " string");
    } else if (value->second != "1.0") {
      finding(std::string("version resource: ") + key + " reads \"" + value->second + "\", expected \"1.0\"");
    }
  }
}

}  // namespace gaugehost::check_detail
