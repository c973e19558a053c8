// The workbench's own record of one gauge of the panel, shared by its life
// cycle (workbench.cpp) and what it tells the pages (workbench_views.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/draw/panel_layout.h"
#include "host/draw/render.h"
#include "host/run/session.h"
#include "host/serve/workbench.h"

namespace gaugehost::serve {

namespace fs = std::filesystem;

// What a module file looked like: a change of size or time means a new build.
struct FileStamp {
  bool exists = false;
  std::uintmax_t size = 0;
  fs::file_time_type time{};
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct Workbench::Gauge {
  PanelPlace place;
  std::string name;
  fs::path source;
  std::vector<FileStamp> loaded_stamps;  // of the files now loaded
  std::vector<FileStamp> seen_stamps;    // at the last look
  std::unique_ptr<GaugeRun> run;
  fs::path private_copy;
  std::string error;  // why the module is not loaded, empty when it is
  GaugeArt art;
  std::array<int, 2> size{};
  std::vector<MouseArea> areas;
  std::vector<ID32> tokens;   // the variables it reads: element sources and lookups
  std::vector<ID32> lookups;  // of the last frame
  std::vector<ElementDisplay> shown;  // the displays the picture shows
  Canvas picture;
  std::vector<std::uint8_t> png;
  bool png_stale = true;
  int picture_version = 0;  // counts the pictures drawn
  int picture_sent = -1;    // the version the pages have
  bool changed = true;  // news for the pages
  int generation = 0;   // loads so far
};

// The page's name for a mouse cursor of the module's list.
const char* cursor_name(int cursor);

}  // namespace gaugehost::serve
