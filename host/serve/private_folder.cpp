#include "host/serve/private_folder.h"

#include <string>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define gaugehost_process_id _getpid
#else
#include <unistd.h>
#define gaugehost_process_id getpid
#endif

namespace gaugehost::serve {

namespace fs = std::filesystem;

PrivateFolder::PrivateFolder()
    : path_(fs::temp_directory_path() / ("gaugehost-serve-" + std::to_string(gaugehost_process_id()))) {
  // Left by an earlier process of the same id that was killed before it could clean up.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

PrivateFolder::~PrivateFolder() { remove(); }

fs::path PrivateFolder::fresh_name(std::string_view stem, std::string_view extension) {
  return path_ / (std::string(stem) + "-" + std::to_string(++names_) + std::string(extension));
}

void PrivateFolder::remove() {
  if (removed_) return;
  removed_ = true;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace gaugehost::serve
