/*
 * Reads and writes whole files and words each failure for the user. Paths are UTF-8 strings,
 * checked before they reach the file system. Each successful read is noted in the innermost
 * CommandInputs, if there is one, and write_file refuses to replace a file noted there. Writing
 * goes through a temporary file beside the target, which is renamed into place once it is
 * complete.
 */
#include "host/base/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "host/base/host_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace gaugehost {

std::filesystem::path path_from_utf8(const std::string& utf8) {
  // A path built from char8_t text is taken as UTF-8 on every platform; plain char would be read
  // in the system's own narrow encoding on Windows.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string reason_of(const std::error_code& error) {
  // The generic category names errno values the same way on every platform.
  switch (static_cast<std::errc>(error.default_error_condition().value())) {
    case std::errc::no_such_file_or_directory: return "no such file";
    case std::errc::permission_denied: return "permission denied";
    case std::errc::is_a_directory: return "it is a directory";
    case std::errc::not_a_directory: return "a part of the path is not a directory";
    case std::errc::filename_too_long: return "the name is too long";
    case std::errc::no_space_on_device: return "no space left on the device";
    case std::errc::read_only_file_system: return "the file system is read-only";
    case std::errc::too_many_files_open: return "too many open files";
    case std::errc::too_many_symbolic_link_levels: return "a loop of symbolic links";
    case std::errc::file_too_large: return "the file would be too large";
    case std::errc::broken_pipe: return "the reader has gone (a closed pipe)";
    case std::errc::bad_file_descriptor: return "it is not open";
    default: break;
  }
  std::string text = error.message();
  return text.empty() ? "error " + std::to_string(error.value()) : text;
}

int last_write_error() {
  // Copied before anything else, since a later call may change errno.
  int error = errno;
#if defined(_WIN32)
  // Wine says ERROR_PIPE_NOT_CONNECTED where Windows says one of the others.
  DWORD system = GetLastError();
  // EPIPE makes reason_of report a closed pipe in the same words on every platform.
  if (system == ERROR_NO_DATA || system == ERROR_BROKEN_PIPE || system == ERROR_PIPE_NOT_CONNECTED) return EPIPE;
#endif
  return error;
}

// An empty result means that the file could be opened for reading. The checks run from the name
// itself to the file's kind and then to a trial opening, so the first obstacle is the one
// reported.
std::string unreadable_reason(const std::string& path) {
  if (path.empty()) return "no file named";
  if (path.size() > kLongestPath) return "the name is too long";
  if (path.find('\0') != std::string::npos) return "the name holds a NUL character";
  std::error_code error;
  auto status = std::filesystem::status(path_from_utf8(path), error);
  // A missing file is let through here, so that the exists test below words it as "no such file",
  // the text missing_because compares with.
  if (error && error != std::errc::no_such_file_or_directory) return reason_of(error);
  if (!std::filesystem::exists(status)) return "no such file";
  if (!std::filesystem::is_regular_file(status)) return "not a regular file";
  std::ifstream in(path_from_utf8(path), std::ios::binary);
  if (!in) return errno != 0 ? reason_of(std::error_code(errno, std::generic_category())) : "cannot open it";
  return "";
}

FileRead try_read_file(const std::string& path, std::uintmax_t largest) {
  FileRead read;
  read.problem = unreadable_reason(path);
  if (!read.problem.empty()) return read;
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(path_from_utf8(path), error);
  // The size is tested before the buffer is allocated, so a huge file costs no memory.
  if (!error && size > largest) {
    read.problem = "it holds " + std::to_string(size) + " bytes, more than the " + std::to_string(largest) +
                   " the stand-in takes";
    return read;
  }
  std::ifstream in(path_from_utf8(path), std::ios::binary);
  if (!error) {
    // One allocation of the size the file has, and one read.
    read.bytes.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(read.bytes.data()), static_cast<std::streamsize>(size));
    // A file that shrank since its size was taken delivers fewer bytes; the buffer is cut to what
    // arrived.
    read.bytes.resize(static_cast<std::size_t>(in.gcount()));
  }
  // Whatever the size said, read on to the end (a file may grow meanwhile).
  for (int c; read.bytes.size() <= largest && (c = in.get()) != std::char_traits<char>::eof();) {
    read.bytes.push_back(static_cast<std::uint8_t>(c));
  }
  if (in.bad()) read.problem = "read error";
  if (read.bytes.size() > largest) read.problem = "it holds more than the " + std::to_string(largest) + " bytes the stand-in takes";
  // Only a read without a problem makes the file an input that write_file protects.
  if (read.problem.empty()) note_input(path);
  return read;
}

std::vector<std::uint8_t> read_file(const std::string& path, const std::string& what, std::uintmax_t largest) {
  FileRead read = try_read_file(path, largest);
  if (!read.problem.empty()) throw HostError("cannot read " + what + " " + path + ": " + read.problem);
  // The bytes are a member of a local, which return would copy without the move.
  return std::move(read.bytes);
}

std::string read_text_file(const std::string& path, const std::string& what, std::uintmax_t largest) {
  std::vector<std::uint8_t> bytes = read_file(path, what, largest);
  return std::string(bytes.begin(), bytes.end());
}

namespace {

int process_id() {
#if defined(_WIN32)
  return static_cast<int>(GetCurrentProcessId());
#else
  return static_cast<int>(getpid());
#endif
}

}  // namespace

std::string file_in(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  // "out" and "a.bmp" give "out/a.bmp"; a folder that already ends in either slash gets no second
  // one.
  return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

// Gives a bracketed reason to append to a message, or nothing when the file is readable or plainly
// absent and the reason would add nothing.
std::string missing_because(const std::string& path) {
  std::string why = unreadable_reason(path);
  return why.empty() || why == "no such file" ? "" : " (" + why + ")";
}

bool is_file(const std::string& path) {
  std::error_code error;
  // The NUL test comes first because system calls end a name at the NUL and would look up a
  // different, shorter path.
  return path.find('\0') == std::string::npos && std::filesystem::is_regular_file(path_from_utf8(path), error);
}

bool is_folder(const std::string& path) {
  std::error_code error;
  return path.find('\0') == std::string::npos && std::filesystem::is_directory(path_from_utf8(path), error);
}

void make_folders(const std::string& path) {
  if (path.empty()) throw HostError("cannot make a folder without a name");
  std::error_code error;
  std::filesystem::create_directories(path_from_utf8(path), error);
  if (error) {
    // The system says "not a directory" of a file that stands in the way.
    std::error_code ignored;
    bool blocked = std::filesystem::exists(path_from_utf8(path), ignored) && !is_folder(path);
    throw HostError("cannot make folder " + path + ": " + (blocked ? "a file of that name is there" : reason_of(error)));
  }
}

namespace {

CommandInputs* current_inputs = nullptr;

}  // namespace

// Scopes nest like a stack: the constructor keeps the previous one and the destructor restores it,
// so they must end in the reverse order of their creation. Only the innermost receives and answers
// for inputs.
CommandInputs::CommandInputs() : outer_(current_inputs) { current_inputs = this; }
CommandInputs::~CommandInputs() { current_inputs = outer_; }

void note_input(const std::string& path) {
  if (!current_inputs || path.find('\0') != std::string::npos) return;
  std::error_code error;
  // Made absolute now, so the entry still names the same file if the working directory changes
  // later.
  std::filesystem::path absolute = std::filesystem::absolute(path_from_utf8(path), error);
  if (error) return;
  std::vector<std::filesystem::path>& files = current_inputs->files_;
  // A workbench reads its modules again at every reload: each file once.
  if (std::find(files.begin(), files.end(), absolute) == files.end()) files.push_back(absolute);
}

bool is_input(const std::filesystem::path& path) {
  if (!current_inputs) return false;
  for (const std::filesystem::path& input : current_inputs->files_) {
    std::error_code error;
    // Compares the files themselves, not their names, so another spelling or a link to an input is
    // recognised too.
    if (std::filesystem::equivalent(path, input, error) && !error) return true;
  }
  return false;
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (path.empty()) throw HostError("cannot write a file without a name");
  if (path.size() > kLongestPath) throw HostError("cannot write " + path.substr(0, 80) + "...: the name is too long");
  if (path.find('\0') != std::string::npos) throw HostError("cannot write " + path + ": the name holds a NUL character");
  std::filesystem::path target = path_from_utf8(path);
  std::error_code error;
  // What is there decides: a folder, a device or a pipe is never replaced by
  // a file (as root, renaming over /dev/full would replace the device), nor
  // is a file this command has read.
  auto status = std::filesystem::status(target, error);
  // A path that leads through a non-folder goes on to the opening below, which fails and names the
  // folder at fault.
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
    throw HostError("cannot write " + path + ": " + reason_of(error));
  }
  if (std::filesystem::exists(status)) {
    if (std::filesystem::is_directory(status)) throw HostError("cannot write " + path + ": it is a directory");
    if (!std::filesystem::is_regular_file(status)) throw HostError("cannot write " + path + ": it is not a regular file");
    if (is_input(target)) throw HostError("cannot write " + path + ": it is a file this command reads");
    // A link is written through: the file it names takes the bytes, the link stays.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, error))) {
      // With the link resolved, the temporary file lies beside the real file and the rename
      // replaces that file, not the link.
      std::filesystem::path resolved = std::filesystem::canonical(target, error);
      if (!error) target = resolved;
    }
  }
  std::filesystem::path temporary = target;
  // The same folder keeps the rename within one file system, and the process id keeps two running
  // commands from sharing a temporary file.
  temporary += path_from_utf8(".part" + std::to_string(process_id()));
  {
    // Cleared so that a value left by an earlier call is not reported as the cause; if it is still
    // 0 after a failure, the general wording is used.
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      int saved = errno;
      auto folder = target.parent_path();
      if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        throw HostError("cannot write " + path + ": no such folder " + utf8_from_path(folder));
      }
      throw HostError("cannot write " + path + ": " +
                      (saved != 0 ? reason_of(std::error_code(saved, std::generic_category())) : "cannot create it"));
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk can show only here; the result is tested before
    // the target is touched.
    out.close();
    if (!out) {
      // Saved before remove, which may overwrite errno.
      int saved = errno;
      std::filesystem::remove(temporary, error);
      throw HostError("cannot write " + path + ": " +
                      (saved != 0 ? reason_of(std::error_code(saved, std::generic_category())) : "write error"));
    }
  }
  // The call sets or clears error itself, so values left by the earlier queries do not count.
  std::filesystem::rename(temporary, target, error);
  std::error_code ignored;
  if (error && std::filesystem::exists(target, ignored)) {
    // Some systems do not rename over a file that is there.
    std::filesystem::remove(target, error);
    if (!error) std::filesystem::rename(temporary, target, error);
  }
  // Reached with an error from whichever step failed last; the temporary file is removed before
  // the failure is reported.
  if (error) {
    std::filesystem::remove(temporary, ignored);
    throw HostError("cannot write " + path + ": " + reason_of(error));
  }
}

}  // namespace gaugehost
