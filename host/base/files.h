// Files by UTF-8 name. The stand-in holds every path as UTF-8 text, whatever
// the platform; these turn it into the platform's own (UTF-16 under Windows),
// so that a name with any characters opens alike on both sides, and read and
// write whole files with one clear reason when they cannot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gaugehost {

std::filesystem::path path_from_utf8(const std::string& utf8);
std::string utf8_from_path(const std::filesystem::path& path);

// Why a file cannot be read, in a few words ("no such file", "not a regular
// file", "permission denied"), or empty when it can be opened for reading.
std::string unreadable_reason(const std::string& path);

// The whole file, if it holds at most `largest` bytes; else why not, in a
// few words (`problem`).
inline constexpr std::uintmax_t kLargestFile = 64u << 20;
struct FileRead {
  std::vector<std::uint8_t> bytes;
  std::string problem;  // empty when the file was read
};
FileRead try_read_file(const std::string& path, std::uintmax_t largest = kLargestFile);

// The same, throwing HostError "cannot read <what> <path>: <problem>".
std::vector<std::uint8_t> read_file(const std::string& path, const std::string& what,
                                    std::uintmax_t largest = kLargestFile);
std::string read_text_file(const std::string& path, const std::string& what, std::uintmax_t largest = kLargestFile);

// The file `name` in `folder`, joined with '/' on every platform (Windows
// takes it too), so that the names in messages and JSON read the same.
std::string file_in(const std::string& folder, const std::string& name);

// " (<why>)" when a file cannot be read for another reason than not being
// there ("a loop of symbolic links", "the name is too long"), else "".
std::string missing_because(const std::string& path);

// Whether a regular file or a folder lies at `path` (following links); false
// when it cannot be told. Never throws, whatever the name.
bool is_file(const std::string& path);
bool is_folder(const std::string& path);

// Makes the folder and the folders above it that are missing. Throws
// HostError "cannot make folder <path>: <reason>".
void make_folders(const std::string& path);

// Writes a file whole or not at all, streamed: the bytes go to a new file
// under a random name beside the target, made exclusively and never through a
// link (mode 0600 while it is written), which takes the target's name at
// commit() with the mode of the file it replaces. Only a regular file is
// replaced: never a folder, a device or a pipe, a symbolic link (refused, not
// written through), a read-only file, or a file the command in progress has
// read (see CommandInputs). Dropped without commit(), or on any failure, the
// temporary file goes and the target stays as it was. Each call throws
// HostError "cannot write <path>: <reason>".
// A stop by SIGINT, SIGTERM or SIGHUP removes the temporary files of the
// FileWriters under way, then ends the process as the signal would have.
// (Natively; serve answers its signals itself.)
void remove_temporaries_at_a_stop();

class FileWriter {
 public:
  // `new_mode`: the mode of a file made where none was (natively; else the
  // system's default, 0666 less the umask).
  explicit FileWriter(const std::string& path, std::optional<std::filesystem::perms> new_mode = std::nullopt);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view text);
  // Rewrites bytes written before, from `offset` (a size in a header, known
  // once the rest is written); refused past what was written.
  void write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  void commit();

  const std::string& path() const { return path_; }
  // The mode the file will have.
  std::filesystem::perms mode() const { return mode_; }
  // What has been written so far, readable until commit().
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  [[noreturn]] void fail(const std::string& reason);
  void discard();

  std::string path_;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::filesystem::perms mode_ = std::filesystem::perms::none;
  std::uint64_t written_ = 0;
  int noted_ = -1;  // its place among the temporaries a stop removes
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int descriptor_ = -1;
#endif
};

// The whole file at once, through a FileWriter.
void write_file(const std::string& path, std::span<const std::uint8_t> bytes,
                std::optional<std::filesystem::perms> new_mode = std::nullopt);

// The files one command reads, so that none of them is overwritten by its
// output (`run X.gau --png X.gau` must not destroy the module). While an
// object lives, every file read through this header, and every file given to
// note_input, is that command's input; the object before it is restored when
// it goes. Without one, nothing is noted.
class CommandInputs {
 public:
  CommandInputs();
  ~CommandInputs();
  CommandInputs(const CommandInputs&) = delete;
  CommandInputs& operator=(const CommandInputs&) = delete;

 private:
  friend void note_input(const std::string& path);
  friend bool is_input(const std::filesystem::path& path);
  std::vector<std::filesystem::path> files_;
  CommandInputs* outer_;
};
void note_input(const std::string& path);
bool is_input(const std::filesystem::path& path);

// Why the last write of a stream failed, as an errno value, read right after
// it: a pipe whose reader has gone is EPIPE on every platform (the Windows C
// library calls it EINVAL).
int last_write_error();

// The text of an errno value or a system error, in plain words.
std::string reason_of(const std::error_code& error);

// Longest file name the stand-in takes; longer ones are refused as such
// rather than handed to the system.
inline constexpr std::size_t kLongestPath = 4096;

}  // namespace gaugehost
