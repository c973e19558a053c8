// A recording the user has not taken yet outlives the workbench: at a stop it
// is written beside where the server was started, as
// recording-YYYY-MM-DD-HHMMSS.csv (local time), under a name nobody holds
// (-2, -3, ... after it), so that no file of the user's is ever replaced.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace gaugehost::serve {

// "recording-2027-01-05-013205" for 01:32:05 on 5 January 2027.
std::string kept_recording_stem(const std::tm& local);

// Writes `text` into `folder` under the first free name of the stem of
// `when`'s local time: the name is claimed by creating it exclusively (never
// through a link), then written whole by write_file. Returns the file's
// path; throws HostError when the folder cannot take it.
std::filesystem::path keep_recording(const std::filesystem::path& folder, std::string_view text,
                                     std::chrono::system_clock::time_point when);

}  // namespace gaugehost::serve
