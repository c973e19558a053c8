// The workbench's private folder: the copies of the modules it loads, the
// uploaded flights and the recording. It is made at once, exclusively, under
// a random name in the temporary folder (gaugehost-serve-XXXXXX), and only
// this user may enter it (natively mode 0700; under Windows as far as the
// temporary folder's own permissions go), so no other user can plant a file
// or a link in it. It goes when the workbench does.
#pragma once

#include <filesystem>

namespace gaugehost::serve {

class PrivateFolder {
 public:
  // Makes the folder; a HostError when it cannot.
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The empty file `name` (a path within the folder, its folders made as
  // needed), created exclusively and never through a link: whatever stood at
  // that name (an earlier recording, say) is removed first. Throws HostError.
  std::filesystem::path new_file(const std::filesystem::path& name);
  // Removes the folder and all it holds, but for `spared` when named (a file
  // directly in it, a recording that could not be kept elsewhere): the
  // folder then stays, holding that file alone. Idempotent.
  void remove(const std::filesystem::path& spared = {});

 private:
  std::filesystem::path path_;
  bool removed_ = false;
};

}  // namespace gaugehost::serve
