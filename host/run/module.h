// A loaded gauge module: its exported records and the resources of its file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/files/pe_file.h"
#include "runtime/panel.h"

namespace gaugehost {

// Where a module's bitmaps come from: its loaded image, or its file.
class BitmapSource {
 public:
  virtual ~BitmapSource() = default;
  // The bytes of bitmap resource `id` (language 1033), if the module has it.
  virtual std::optional<std::vector<std::uint8_t>> bitmap(std::uint32_t id) const = 0;
};

class GaugeModule : public BitmapSource {
 public:
  // Loads the module at `path` (a .gau file) with the system loader, once the
  // file itself has been judged a gauge module (host/files/module_file.h):
  // 32-bit Windows only (elsewhere the emulated engine runs it: engine.h).
  // Throws HostError.
  static std::unique_ptr<GaugeModule> open(const std::string& path);

  virtual ~GaugeModule() = default;

  MODULE_LINKAGE& linkage() const { return *linkage_; }
  MODULE_IMPORTS& imports() const { return *imports_; }
  GAUGEHDR& gauge() const { return *linkage_->gauge_header_ptrs[0]; }

  std::optional<std::vector<std::uint8_t>> bitmap(std::uint32_t id) const override = 0;

 protected:
  // Checks that the exports describe a gauge module; throws HostError.
  void bind(const std::string& path, void* linkage, void* imports);

 private:
  MODULE_LINKAGE* linkage_ = nullptr;
  MODULE_IMPORTS* imports_ = nullptr;
};

// The bitmaps of a module file, read from the file without loading it.
std::unique_ptr<BitmapSource> bitmaps_of_file(const std::string& path);

// The system loader's loading of a module file already read and judged.
std::unique_ptr<GaugeModule> load_module(const std::string& path, PeFile file);

}  // namespace gaugehost
