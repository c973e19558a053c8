// Linux: /proc for memory and descriptors, the dynamic linker's list of
// loaded objects for libraries and their writable segments.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/run/module.h"
#include "host/robustness/process_probe.h"
#include "host/base/text.h"

namespace gaugehost {
namespace {

long long status_field_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The colon keeps a field from matching a longer name that begins with it. For "VmRSS:   1234
    // kB" stoll skips the blanks and stops before the unit, giving 1234.
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  return 0;
}

std::string lower_file_name(const std::string& path) {
  return lower_case(std::filesystem::path(path).filename().string());
}

// Compares file names only, in lower case, so a library of the same name loaded from another
// folder counts as well.
bool file_mapped(const std::string& file_name) {
  struct Search {
    std::string wanted;
    bool found = false;
  } search{lower_file_name(file_name)};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name && lower_file_name(info->dlpi_name) == s->wanted) s->found = true;
        return 0;
      },
      &search);
  return search.found;
}

// Copies without the address sanitizer's checks: a module built with it keeps
// poisoned red zones between its globals, which are part of the segment.
__attribute__((no_sanitize("address"))) void copy_raw(const std::uint8_t* from, std::size_t size,
                                                      std::vector<std::uint8_t>& to) {
  std::size_t start = to.size();
  // Resizing may move the vector's memory, so the write pointer is taken only afterwards.
  to.resize(start + size);
  std::uint8_t* into = to.data() + start;
  // A plain loop, because the sanitizer also intercepts memcpy and would check it even when called
  // from here.
  for (std::size_t i = 0; i < size; ++i) into[i] = from[i];
}

}  // namespace

ProcessResources process_resources() {
  ProcessResources r;
  r.resident_kb = status_field_kb("VmRSS");
  r.private_kb = status_field_kb("VmSize");
  std::error_code ignored;
  // The listing itself holds a descriptor open, which is counted too; it adds the same one to each
  // measurement. If the folder cannot be opened, the iterator starts at its end and the count
  // stays 0.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    ++r.handles;
  }
  // The comma expression returns 0 after counting, which lets the walk go on to the next object.
  dl_iterate_phdr([](dl_phdr_info*, std::size_t, void* data) { return ++*static_cast<long long*>(data), 0; },
                  &r.modules);
  return r;
}

std::vector<std::uint8_t> writable_data_of_library_at(const void* address) {
  Dl_info where{};
  if (!dladdr(address, &where) || !where.dli_fbase) return {};
  struct Search {
    const void* base;
    std::vector<std::uint8_t> bytes;
  } search{where.dli_fbase, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        bool ours = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          // dladdr gives the address where the object is mapped, while dlpi_addr is an offset
          // added to each segment's p_vaddr. The two are matched through the segment that holds
          // the start of the file.
          if (segment.p_type == PT_LOAD && segment.p_offset == 0 &&
              reinterpret_cast<const void*>(info->dlpi_addr + segment.p_vaddr) == s->base) {
            ours = true;
          }
        }
        if (!ours) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_W)) continue;
          // p_memsz, unlike p_filesz, also spans the zero-initialised data that takes no room in
          // the file.
          copy_raw(reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + segment.p_vaddr), segment.p_memsz,
                   s->bytes);
        }
        // A nonzero result ends the walk, as the object has been found.
        return 1;
      },
      &search);
  return search.bytes;
}

bool library_mapped(const std::string& name) {
  std::string file = name;
  // "foo" is looked up as foo.so, while a name that already has an extension, such as "foo.dll",
  // is kept as it is.
  if (std::filesystem::path(file).extension().empty()) file += ".so";
  return file_mapped(file);
}

// The emulated engine maps a module into an emulator of its own, never into
// this process: what stays mapped after an unload is the file itself.
bool module_mapped(const std::string& gau_path) { return file_mapped(gau_path); }

}  // namespace gaugehost
