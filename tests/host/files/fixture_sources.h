// The folder of the PE reader's fixture: its sources and the two bitmaps it
// carries, which the file readers' tests also read on their own.
#pragma once

#include <filesystem>

namespace gaugehost {

inline const std::filesystem::path fixture_sources = KORVAN_HOST_FIXTURES;

}  // namespace gaugehost
