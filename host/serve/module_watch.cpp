/*
 * Tells when a module file has changed since it was loaded, by comparing its size and time from
 * look to look.
 */
#include "host/serve/module_watch.h"

#include <system_error>

#include "host/run/module.h"

namespace gaugehost::serve {
namespace {

namespace fs = std::filesystem;

FileStamp stamp_of(const fs::path& path) {
  std::error_code error;
  FileStamp stamp;
  stamp.size = fs::file_size(path, error);
  if (error) return {};
  stamp.time = fs::last_write_time(path, error);
  if (error) return {};
  stamp.exists = true;
  return stamp;
}

}  // namespace

std::vector<fs::path> module_files(const fs::path& gau) { return {gau}; }

ModuleWatch::ModuleWatch(fs::path gau) : source_(std::move(gau)), seen_(stamps()) {}

std::vector<FileStamp> ModuleWatch::stamps() const {
  std::vector<FileStamp> now;
  for (const fs::path& file : module_files(source_)) now.push_back(stamp_of(file));
  return now;
}

bool ModuleWatch::look() {
  std::vector<FileStamp> now = stamps();
  // Compared before seen_ is replaced. With A loaded, looks that find B, B return false, then
  // true, and stay true until loading() is called.
  bool settled = now == seen_;
  seen_ = std::move(now);
  return settled && seen_ != loaded_;
}

}  // namespace gaugehost::serve
