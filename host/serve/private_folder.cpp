/*
 * Makes one randomly named folder in the system's temporary folder, hands out empty files inside
 * it, and deletes it at the end. The constructor creates the folder or throws, so a built object
 * has a folder of its own. After remove has run, which the destructor also calls, removed_ is set
 * and new_file throws.
 */
#include "host/serve/private_folder.h"

#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "host/base/files.h"
#include "host/base/host_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace gaugehost::serve {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
// A new folder under a random name; one that exists already is never used.
// It takes the temporary folder's own permissions: private where that folder
// is the user's (the default), not where TMP names a shared one.
fs::path make_private(const fs::path& temporary) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  // Both bounds are inclusive and sizeof counts the closing null: 36 characters make 37 bytes, so
  // the last index is 35, the '9'.
  std::uniform_int_distribution<int> letter(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "gaugehost-serve-";
    for (int i = 0; i < 12; ++i) name += kLetters[letter(random)];
    fs::path folder = temporary / name;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    // Only a taken name is worth another try; another error ends the search at once.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      throw HostError("cannot make a private folder in " + utf8_from_path(temporary) + ": " +
                      std::system_category().message(static_cast<int>(GetLastError())));
    }
  }
  throw HostError("cannot make a private folder in " + utf8_from_path(temporary) + ": every name tried was taken");
}
#else
// mkdtemp makes the folder under a random name, exclusively, with mode 0700.
fs::path make_private(const fs::path& temporary) {
  std::string name = (temporary / "gaugehost-serve-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and `name` then holds the
  // real path.
  if (!mkdtemp(name.data())) {
    throw HostError("cannot make a private folder in " + temporary.string() + ": " + std::strerror(errno));
  }
  return name;
}
#endif

fs::path temporary_folder() {
  std::error_code error;
  fs::path temporary = fs::temp_directory_path(error);
  if (error) throw HostError("no temporary folder for the workbench's private files: " + error.message());
  return temporary;
}

}  // namespace

PrivateFolder::PrivateFolder() : path_(make_private(temporary_folder())) {}

PrivateFolder::~PrivateFolder() { remove(); }

fs::path PrivateFolder::new_file(const fs::path& name) {
  // Checked first, since create_directories below could otherwise bring a removed folder back.
  if (removed_) throw HostError("the private folder is gone");
  fs::path file = path_ / name;
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  // Makes way for the exclusive creation below, which fails on a name still in use. Errors can be
  // ignored here, as that creation then reports what is left standing, a folder with files in it
  // for example.
  fs::remove(file, ignored);
#if defined(_WIN32)
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw HostError("cannot make the private file " + name.generic_string() + ": " +
                    std::system_category().message(static_cast<int>(GetLastError())));
  }
  CloseHandle(handle);
#else
  int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    throw HostError("cannot make the private file " + name.generic_string() + ": " + std::strerror(errno));
  }
  ::close(descriptor);
#endif
  return file;
}

void PrivateFolder::remove(const fs::path& spared) {
  if (removed_) return;
  // Set before anything is deleted: the destructor's later call then returns at once and leaves a
  // spared file where it is.
  removed_ = true;
  std::error_code ignored;
  if (spared.empty()) {
    fs::remove_all(path_, ignored);
    return;
  }
  std::error_code error;
  for (fs::directory_iterator entry(path_, error), end; !error && entry != end; entry.increment(error)) {
    // Only the file names are compared; the folder part of `spared` plays no role.
    if (entry->path().filename() != spared.filename()) fs::remove_all(entry->path(), ignored);
  }
}

}  // namespace gaugehost::serve
