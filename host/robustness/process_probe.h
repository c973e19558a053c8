// What the process holds: its memory, open handles and mapped libraries, and
// the writable data of a loaded module. The robustness runs measure these to
// see that repeated loading leaks nothing and that ignored calls write nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gaugehost {

struct ProcessResources {
  long long resident_kb = 0;  // memory in use: resident set (Linux), working set (Windows)
  long long private_kb = 0;   // address space (Linux), private committed memory (Windows)
  long long handles = 0;      // open file descriptors (Linux), handles (Windows)
  long long modules = 0;      // mapped shared objects or DLLs, the program included
};

ProcessResources process_resources();

// The bytes of every writable part of the loaded library that holds `address`
// (its data, zero-initialised data and import slots), one after another.
std::vector<std::uint8_t> writable_data_of_library_at(const void* address);

// Whether the library a module asked for by `name` (as LoadLibraryA got it,
// bare or with a path) is mapped: a bare name gets the platform's extension.
bool library_mapped(const std::string& name);

// Whether the code of the module at `gau_path` is still mapped: natively its
// Linux build, under Windows the .gau itself.
bool module_mapped(const std::string& gau_path);

}  // namespace gaugehost
