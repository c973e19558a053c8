// Windows: the process's counters, its module list, and the sections of a
// loaded image.
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <filesystem>

#include "host/base/files.h"
#include "host/base/windows_text.h"
#include "host/robustness/process_probe.h"

namespace gaugehost {
namespace {
constexpr std::uintptr_t kHandleValuesProbed = 1 << 16;
// Where the count is answered as 0, handle values are handed out lowest free
// first, so the open ones lie together; past this many unused values in a
// row there are no more.
constexpr std::uintptr_t kUnusedValuesThatEndTheProbe = 1024;
}

ProcessResources process_resources() {
  ProcessResources r;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    r.resident_kb = static_cast<long long>(counters.WorkingSetSize / 1024);
  }
  // The memory the process itself has committed, region by region: under an
  // emulator the counters above also hold the emulator's own memory.
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  auto* address = static_cast<BYTE*>(system.lpMinimumApplicationAddress);
  MEMORY_BASIC_INFORMATION region{};
  while (address < system.lpMaximumApplicationAddress && VirtualQuery(address, &region, sizeof region)) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
      r.private_kb += static_cast<long long>(region.RegionSize / 1024);
    }
    address = static_cast<BYTE*>(region.BaseAddress) + region.RegionSize;
  }
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0) {
    r.handles = handles;
  } else {
    // Some Windows layers answer no count: probe the handle values instead,
    // one server call each, so stop once the open ones are behind. (That
    // layer's table of all the system's handles is no way round: reading it
    // while processes come and go can take its server down.)
    DWORD flags = 0;
    std::uintptr_t last_open = 0;
    for (std::uintptr_t value = 4;
         value < kHandleValuesProbed && value - last_open <= 4 * kUnusedValuesThatEndTheProbe; value += 4) {
      if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
        ++r.handles;
        last_open = value;
      }
    }
  }
  HMODULE modules[1024];
  DWORD bytes = 0;
  if (EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) r.modules = bytes / sizeof(HMODULE);
  return r;
}

std::vector<std::uint8_t> writable_data_of_library_at(const void* address) {
  MEMORY_BASIC_INFORMATION region{};
  if (!VirtualQuery(address, &region, sizeof region) || !region.AllocationBase) return {};
  auto* base = static_cast<const BYTE*>(region.AllocationBase);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  std::vector<std::uint8_t> bytes;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (!(section->Characteristics & IMAGE_SCN_MEM_WRITE)) continue;
    const BYTE* start = base + section->VirtualAddress;
    bytes.insert(bytes.end(), start, start + section->Misc.VirtualSize);
  }
  return bytes;
}

bool library_mapped(const std::string& name) {
  std::string file = name;
  if (path_from_utf8(file).extension().empty()) file += ".dll";
  return GetModuleHandleW(wide_from_utf8(file).c_str()) != nullptr;
}

bool module_mapped(const std::string& gau_path) {
  return GetModuleHandleW(path_from_utf8(gau_path).filename().wstring().c_str()) != nullptr;
}

}  // namespace gaugehost
