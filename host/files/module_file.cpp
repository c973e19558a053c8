/*
 * Judges from a parsed PE image whether it can serve as a gauge module, and follows the pointers
 * in its Linkage record to the gauge's name. read_module_file chains reading, parsing and judging,
 * and turns a refusal by either of the last two into a HostError that names the path. The name
 * lookup hops between absolute addresses stored in the image, so each one is turned back into an
 * RVA before it is read.
 */
#include "host/files/module_file.h"

#include <array>
#include <cstring>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/base/text.h"
#include "runtime/record_layout.h"

namespace gaugehost {
namespace {

bool exports(const PeFile& file, const char* name) {
  for (const PeExport& e : file.exports()) {
    if (e.name == name) return true;
  }
  return false;
}

// Stored addresses assume the preferred base: with a base of 0x10000000, address 0x10002010 is
// read at RVA 0x2010. An address below the base is refused first, so the subtraction cannot wrap.
std::optional<std::uint32_t> u32_at(const PeFile& file, std::uint64_t address) {
  if (address < file.image_base()) return std::nullopt;
  std::uint64_t rva = address - file.image_base();
  if (rva + 4 > file.size_of_image()) return std::nullopt;
  std::array<std::uint8_t, 4> bytes{};
  if (!file.read_image(static_cast<std::uint32_t>(rva), bytes)) return std::nullopt;
  // The top byte is widened before its shift, since as a plain int it could reach the sign bit.
  return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace

std::optional<std::string> not_a_gauge_module(const PeFile& file) {
  if (!file.is_pe32()) return "it is a 64-bit (PE32+) image; the host loads 32-bit modules";
  if (file.machine() != pe_machine_i386) return "it is built for machine " + hex(file.machine()) + ", not i386";
  if (!file.is_dll()) return "it is not a DLL";
  if (!exports(file, "Linkage")) return "it exports no Linkage record";
  if (!exports(file, "ImportTable")) return "it exports no ImportTable record";
  return std::nullopt;
}

std::optional<std::string> gauge_name_in(const PeFile& file) {
  for (const PeExport& e : file.exports()) {
    if (e.name != "Linkage") continue;
    auto header = u32_at(file, file.image_base() + e.rva + record_layout::linkage::gauge_headers);
    if (!header || *header == 0) return std::nullopt;
    auto name_address = u32_at(file, std::uint64_t{*header} + record_layout::gauge::name);
    if (!name_address || *name_address == 0) return std::nullopt;
    std::string name;
    // The terminator must come within 256 bytes, so the longest name returned has 255 characters.
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::array<std::uint8_t, 1> byte{};
      std::uint64_t at = std::uint64_t{*name_address} + i;
      if (at < file.image_base() || !file.read_image(static_cast<std::uint32_t>(at - file.image_base()), byte)) {
        return std::nullopt;
      }
      if (byte[0] == 0) return name;
      name.push_back(static_cast<char>(byte[0]));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

PeFile read_module_file(const std::string& path) {
  std::vector<std::uint8_t> bytes = read_file(path, "module", kLargestModule);
  std::optional<PeFile> file;
  try {
    file = PeFile::parse(std::move(bytes));
  } catch (const PeError& e) {
    throw HostError("not a gauge module: " + path + ": " + e.what());
  }
  if (auto why = not_a_gauge_module(*file)) throw HostError("not a gauge module: " + path + ": " + *why);
  return std::move(*file);
}

}  // namespace gaugehost
