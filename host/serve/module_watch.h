// Hot reload's eyes on one module: the files that make it up and what they
// looked like when loaded and at the last look. A change is taken once the
// files have stayed the same for one more look, so that a build still
// writing them is not loaded half done.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace gaugehost::serve {

// Module files are looked at this often; a change is loaded once the file
// has stayed the same for one more look.
inline constexpr std::chrono::milliseconds kWatchInterval{250};

// What a module file looked like: a change of size or time means a new build.
struct FileStamp {
  bool exists = false;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type time{};
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The files that make up a module here: the .gau, and natively its Linux build.
std::vector<std::filesystem::path> module_files(const std::filesystem::path& gau);

class ModuleWatch {
 public:
  explicit ModuleWatch(std::filesystem::path gau);
  const std::filesystem::path& source() const { return source_; }
  // Looks at the files again: true when they changed since the load and
  // have settled.
  bool look();
  // The files as last seen are the ones now loaded.
  void loading() { loaded_ = seen_; }

 private:
  std::vector<FileStamp> stamps() const;

  std::filesystem::path source_;
  std::vector<FileStamp> loaded_;  // of the files now loaded
  std::vector<FileStamp> seen_;    // at the last look
};

}  // namespace gaugehost::serve
