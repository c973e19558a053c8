// Files by UTF-8 name. The stand-in holds every path as UTF-8 text, whatever
// the platform; these turn it into the platform's own (UTF-16 under Windows),
// so that a name with any characters opens alike on both sides, and read and
// write whole files with one clear reason when they cannot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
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

// Writes the file whole or not at all: the bytes go to a temporary file beside
// it, which then takes its name. A link is written through. Only a regular
// file is replaced, never a folder, a device or a pipe, and never a file the
// command in progress has read (see CommandInputs). Throws HostError
// "cannot write <path>: <reason>".
void write_file(const std::string& path, std::span<const std::uint8_t> bytes);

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
