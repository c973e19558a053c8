/*
 * Saves a recording's text as a new file in a folder without replacing what is there. A name is
 * first taken by creating an empty file exclusively, and write_file() then fills it; a taken name
 * leads to the next number. A creation that fails for another reason ends the search with a
 * HostError.
 */
#include "host/serve/kept_recording.h"

#include <cerrno>
#include <cstdint>
#include <span>
#include <system_error>

#include "host/base/files.h"
#include "host/base/host_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace gaugehost::serve {

namespace fs = std::filesystem;

namespace {

constexpr int kMostNames = 1000;

// The two-argument forms are used because std::localtime shares one static result; their arguments
// come in opposite orders.
std::tm local_time(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

// Takes `file` for this recording: made empty, exclusively, never through a
// link. False when something (a file, a folder, a link) is there already.
bool claim(const fs::path& file) {
#if defined(_WIN32)
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Read at once, before another call can overwrite it.
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    throw HostError("cannot write " + utf8_from_path(file) + ": " +
                    reason_of(std::error_code(static_cast<int>(error), std::system_category())));
  }
  CloseHandle(handle);
#else
  // 0666 less the umask, as any file the user makes.
  int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    // With O_CREAT and O_EXCL a link at that name also gives EEXIST, even a dangling one, so it
    // counts as taken.
    if (errno == EEXIST) return false;
    throw HostError("cannot write " + utf8_from_path(file) + ": " +
                    reason_of(std::error_code(errno, std::generic_category())));
  }
  ::close(descriptor);
#endif
  return true;
}

}  // namespace

std::string kept_recording_stem(const std::tm& local) {
  char text[64];
  std::strftime(text, sizeof text, "recording-%Y-%m-%d-%H%M%S", &local);
  return text;
}

fs::path keep_recording(const fs::path& folder, std::string_view text, std::chrono::system_clock::time_point when) {
  const std::string stem = kept_recording_stem(local_time(when));
  // If the first two names are taken, the order is STEM.csv, STEM-2.csv, then STEM-3.csv, which is
  // claimed; the last one tried is STEM-1000.csv.
  for (int n = 1; n <= kMostNames; ++n) {
    fs::path file = folder / path_from_utf8(stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".csv");
    if (!claim(file)) continue;
    try {
      write_file(utf8_from_path(file),
                 std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const HostError&) {
      // The empty claim goes; the recording stays where it was.
      std::error_code ignored;
      // A failed removal is ignored so that the write's own error is the one thrown.
      fs::remove(file, ignored);
      throw;
    }
    return file;
  }
  throw HostError("cannot write " + utf8_from_path(folder / path_from_utf8(stem + ".csv")) +
                  ": that name and the next " + std::to_string(kMostNames - 1) + " are taken");
}

}  // namespace gaugehost::serve
