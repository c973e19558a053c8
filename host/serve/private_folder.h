// The workbench's private folder: the copies of the modules it loads, the
// uploaded flights and the recording. It goes when the workbench does. Its
// name is still the predictable gaugehost-serve-<pid> under the temporary
// folder, made on first use and narrowed to this user only on the first
// upload; a random, exclusive folder is still to come.
#pragma once

#include <filesystem>
#include <string_view>

namespace gaugehost::serve {

class PrivateFolder {
 public:
  // Names the folder; it is made when first written to.
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A name in the folder not given before: `<stem>-<n><extension>`.
  std::filesystem::path fresh_name(std::string_view stem, std::string_view extension);
  // Removes the folder and all it holds. Idempotent.
  void remove();

 private:
  std::filesystem::path path_;
  unsigned long long names_ = 0;
  bool removed_ = false;
};

}  // namespace gaugehost::serve
