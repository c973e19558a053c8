/*
 * Reads input files whole, up to a size limit, and replaces output files in one step. A successful
 * read is noted in the innermost live CommandInputs, and FileWriter refuses a target found there.
 * FileWriter's constructor checks the target and opens a temporary in the same folder, write()
 * appends to it, write_at() rewrites bytes already there, and commit() renames it over the target.
 * A system error on the way, or destruction before commit(), removes the temporary and leaves the
 * target as it was. On POSIX systems a signal handler can remove noted temporaries too.
 */
#include "host/base/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "host/base/host_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gaugehost {

// The char8_t string tells the path that its bytes are UTF-8; a plain std::string would be taken
// in the platform's narrow encoding, which on Windows is often another one.
std::filesystem::path path_from_utf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string reason_of(const std::error_code& error) {
  // The generic category names errno values the same way on every platform.
  switch (static_cast<std::errc>(error.default_error_condition().value())) {
    // missing_because() compares against this exact text, and unreadable_reason() returns it too,
    // so the wording has to change in all three places together.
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

// To be called straight after the failed write, before another call can change errno or the
// Windows error code. The pipe errors become EPIPE, which reason_of() words as a reader that has
// gone.
int last_write_error() {
  int error = errno;
#if defined(_WIN32)
  // Wine says ERROR_PIPE_NOT_CONNECTED where Windows says one of the others.
  DWORD system = GetLastError();
  if (system == ERROR_NO_DATA || system == ERROR_BROKEN_PIPE || system == ERROR_PIPE_NOT_CONNECTED) return EPIPE;
#endif
  return error;
}

// An empty result means the file can be read. The NUL test comes before the path reaches the
// system, whose C-string calls would stop at the NUL and look at a shorter name.
std::string unreadable_reason(const std::string& path) {
  if (path.empty()) return "no file named";
  if (path.size() > kLongestPath) return "the name is too long";
  if (path.find('\0') != std::string::npos) return "the name holds a NUL character";
  std::error_code error;
  auto status = std::filesystem::status(path_from_utf8(path), error);
  // A missing file can arrive here as an error as well; it is let through so that the next test
  // words it.
  if (error && error != std::errc::no_such_file_or_directory) return reason_of(error);
  if (!std::filesystem::exists(status)) return "no such file";
  if (!std::filesystem::is_regular_file(status)) return "not a regular file";
  // Whether this process may read the file is learnt by opening it, not from its permission bits.
  std::ifstream in(path_from_utf8(path), std::ios::binary);
  if (!in) return errno != 0 ? reason_of(std::error_code(errno, std::generic_category())) : "cannot open it";
  return "";
}

// Callers have to look at `problem` before `bytes`: after a read error or an oversized file,
// `bytes` can still hold part of the content.
FileRead try_read_file(const std::string& path, std::uintmax_t largest) {
  FileRead read;
  read.problem = unreadable_reason(path);
  if (!read.problem.empty()) return read;
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(path_from_utf8(path), error);
  // Tested before the resize below, so an oversized file costs no allocation.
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
    // Cut back to what really arrived, in case the file shrank after its size was taken.
    read.bytes.resize(static_cast<std::size_t>(in.gcount()));
  }
  // Whatever the size said, read on to the end (a file may grow meanwhile).
  for (int c; read.bytes.size() <= largest && (c = in.get()) != std::char_traits<char>::eof();) {
    read.bytes.push_back(static_cast<std::uint8_t>(c));
  }
  if (in.bad()) read.problem = "read error";
  // The loop above admits one byte beyond the limit, which tells a full file from an oversized
  // one: with a limit of 10, a longer file stops at 11 bytes.
  if (read.bytes.size() > largest) read.problem = "it holds more than the " + std::to_string(largest) + " bytes the stand-in takes";
  // Only a complete read makes the file an input; a failed one does not bar the path as an output.
  if (read.problem.empty()) note_input(path);
  return read;
}

std::vector<std::uint8_t> read_file(const std::string& path, const std::string& what, std::uintmax_t largest) {
  FileRead read = try_read_file(path, largest);
  if (!read.problem.empty()) throw HostError("cannot read " + what + " " + path + ": " + read.problem);
  // A member of a local is not moved implicitly on return; without std::move the whole buffer
  // would be copied.
  return std::move(read.bytes);
}

std::string read_text_file(const std::string& path, const std::string& what, std::uintmax_t largest) {
  std::vector<std::uint8_t> bytes = read_file(path, what, largest);
  return std::string(bytes.begin(), bytes.end());
}

std::string file_in(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

// Plain absence gives "", as does a readable file. Other reasons come ready to append to a
// message, such as " (permission denied)".
std::string missing_because(const std::string& path) {
  std::string why = unreadable_reason(path);
  return why.empty() || why == "no such file" ? "" : " (" + why + ")";
}

bool is_file(const std::string& path) {
  std::error_code error;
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
    // Only the full path is examined. With a file at a/b and a request for a/b/c, nothing exists
    // at a/b/c, so reason_of() supplies the words.
    bool blocked = std::filesystem::exists(path_from_utf8(path), ignored) && !is_folder(path);
    throw HostError("cannot make folder " + path + ": " + (blocked ? "a file of that name is there" : reason_of(error)));
  }
}

namespace {

// The innermost live CommandInputs, or null outside any. It is a plain pointer shared by all
// threads, without a lock.
CommandInputs* current_inputs = nullptr;

}  // namespace

// Records nest like a stack: each keeps the one before it and puts it back at its end, so they
// must be destroyed in reverse order of construction. While an inner one lives, is_input() does
// not look at the outer one's files.
CommandInputs::CommandInputs() : outer_(current_inputs) { current_inputs = this; }
CommandInputs::~CommandInputs() { current_inputs = outer_; }

void note_input(const std::string& path) {
  if (!current_inputs || path.find('\0') != std::string::npos) return;
  std::error_code error;
  // Made absolute at once, so that a later change of working directory does not make the entry
  // mean another file.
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
    // Compares the files themselves, not their names, so a link or another spelling of an input is
    // recognised. A comparison that fails, for example because one file is gone, counts as no
    // match.
    if (std::filesystem::equivalent(path, input, error) && !error) return true;
  }
  return false;
}

namespace {

namespace fs = std::filesystem;

// A name nobody can guess or plant in advance: 64 bits from the system's
// entropy for every file.
std::string unpredictable_name() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uint64_t bits = (std::uint64_t{random()} << 32) ^ random();
  std::string name = ".gaugehost-";
  // Thirteen base-36 digits hold any 64-bit number: 36^12 is below 2^64 and 36^13 is above it.
  for (int i = 0; i < 13; ++i, bits /= 36) name += kLetters[bits % 36];
  return name + ".part";
}

// A bare name such as "face.bmp" has an empty parent path, which is_directory() would not accept
// as a folder; "." stands for it.
fs::path folder_of(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

#if defined(_WIN32)
std::string system_reason(DWORD code) {
  return reason_of(std::error_code(static_cast<int>(code), std::system_category()));
}
#else
std::string errno_reason(int code) { return reason_of(std::error_code(code, std::generic_category())); }

// The mode a file made anew takes from the system: 0666 less the umask. Read,
// not set, so that no other thread's file is made under a changed mask.
mode_t default_mode() {
  // Worked out once, at the first call; a umask changed later is not noticed. A line with 0022
  // gives 0666 & ~022 = 0644, which is also the value used when no such line can be read.
  static const mode_t mode = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
    }
    return static_cast<mode_t>(0644);
  }();
  return mode;
}
#endif

// Why what stands at `target` may not be replaced, or "" when it may: a new
// name, or a regular file that is writable and no input of this command.
// `mode` takes the standing file's mode.
std::string refusal(const fs::path& target, bool check_inputs, std::optional<fs::perms>& mode) {
  mode.reset();
#if defined(_WIN32)
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return "";
    if (code == ERROR_PATH_NOT_FOUND) return "no such folder " + utf8_from_path(folder_of(target));
    if (code == ERROR_ACCESS_DENIED) return system_reason(code);
    // Wine cannot resolve a loop of links, and has no attributes for a pipe or a device.
    if (code == ERROR_CANT_RESOLVE_FILENAME) return "it is a symbolic link; not written through";
    return "it is not a regular file";
  }
  if (check_inputs && is_input(target)) return "it is a file this command reads";
  // These attributes describe the link itself, not what it points to, so a link is caught here
  // before fs::status() below would follow it.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a symbolic link; not written through";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a directory";
  std::error_code error;
  if (!fs::is_regular_file(fs::status(target, error))) return "it is not a regular file";
  if (attributes & FILE_ATTRIBUTE_READONLY) return "it is read-only";
  mode = fs::perms(0666);
#else
  // lstat() does not follow links; stat() would describe the file behind one, and the link test
  // below could not succeed.
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0) {
    int code = errno;
    // A missing folder gives ENOENT as well and passes here; the constructor then fails to open
    // its temporary and names the folder.
    if (code == ENOENT) return "";
    if (code == ENOTDIR) return "no such folder " + utf8_from_path(folder_of(target));
    return errno_reason(code);
  }
  // A file this command reads is named so, whether by its name or a link's.
  if (check_inputs && is_input(target)) return "it is a file this command reads";
  if (S_ISLNK(status.st_mode)) return "it is a symbolic link; not written through";
  if (S_ISDIR(status.st_mode)) return "it is a directory";
  // A device or a pipe is never swapped for a file (as root, renaming over
  // /dev/full would replace the device).
  if (!S_ISREG(status.st_mode)) return "it is not a regular file";
  // The rename in commit() needs write permission on the folder, not on the file, so without this
  // test a read-only file would be replaced.
  if ((status.st_mode & S_IWUSR) == 0) return "it is read-only";
  mode = fs::perms(status.st_mode & 07777);
#endif
  return "";
}

}  // namespace

namespace {
// The temporaries being written, for a stop by a signal to remove: unlink()
// is all a signal handler may do with them. Past this many at once a
// temporary is not noted (no command writes so many).
constexpr int kNotedTemporaries = 64;
// Each slot borrows the characters of a FileWriter's temporary_, so it has to be emptied before
// that string changes or dies.
std::atomic<const char*> noted_temporaries[kNotedTemporaries];

#if !defined(_WIN32)
int note_temporary(const char* path) {
  // The exchange claims an empty slot in one step, so two threads cannot take the same one. The
  // index is returned for forget_temporary(), or -1 when all slots are in use.
  for (int i = 0; i < kNotedTemporaries; ++i) {
    const char* none = nullptr;
    if (noted_temporaries[i].compare_exchange_strong(none, path)) return i;
  }
  return -1;
}
#endif

void forget_temporary(int& noted) {
  if (noted >= 0) noted_temporaries[noted].store(nullptr);
  noted = -1;
}

#if !defined(_WIN32)
extern "C" void remove_temporaries_and_end(int signal) {
  for (std::atomic<const char*>& noted : noted_temporaries) {
    if (const char* path = noted.load()) ::unlink(path);
  }
  // With the default action back, raising the signal again ends the process as killed by it, which
  // its parent can see; otherwise this handler would be entered again.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}
#endif
}  // namespace

void remove_temporaries_at_a_stop() {
#if !defined(_WIN32)
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, remove_temporaries_and_end);
#endif
}

FileWriter::FileWriter(const std::string& path, std::optional<fs::perms> new_mode) : path_(path) {
  if (path.empty()) throw HostError("cannot write a file without a name");
  if (path.size() > kLongestPath) throw HostError("cannot write " + path.substr(0, 80) + "...: the name is too long");
  if (path.find('\0') != std::string::npos) throw HostError("cannot write " + path + ": the name holds a NUL character");
  target_ = path_from_utf8(path);
  std::optional<fs::perms> standing;
  if (std::string why = refusal(target_, true, standing); !why.empty()) fail(why);
#if defined(_WIN32)
  mode_ = standing.value_or(fs::perms(0666));
  (void)new_mode;
#else
  // The mode of the file being replaced wins, then the caller's, then the system's default.
  mode_ = standing.value_or(new_mode.value_or(fs::perms(default_mode())));
#endif
  fs::path folder = folder_of(target_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The temporary stands beside the target because a rename works only within one file system.
    fs::path temporary = folder / unpredictable_name();
#if defined(_WIN32)
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = handle;
      temporary_ = temporary;
      return;
    }
    DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
    std::string reason = system_reason(code);
#else
    // O_EXCL makes the open fail if anything, even a link, has the name. Mode 0600 keeps the
    // unfinished content to its owner until commit() sets the final mode.
    int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
      descriptor_ = descriptor;
      temporary_ = temporary;
      // Noted from the member, not the local path, since the slot keeps the pointer after this
      // function returns.
      noted_ = note_temporary(temporary_.c_str());
      return;
    }
    int code = errno;
    if (code == EEXIST) continue;
    std::string reason = errno_reason(code);
#endif
    std::error_code error;
    // Looked at only after the open has failed, to name a missing folder instead of the system's
    // less exact reason.
    if (!fs::is_directory(folder, error)) fail("no such folder " + utf8_from_path(folder));
    fail(reason);
  }
  fail("every temporary name tried beside it was taken");
}

FileWriter::~FileWriter() { discard(); }

// Can be called repeatedly: after commit() or an earlier discard nothing is left to close or
// remove. The file is closed first because Windows will not delete it while this handle is open.
void FileWriter::discard() {
#if defined(_WIN32)
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
#else
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
#endif
  // The slot is emptied before temporary_ is cleared, since it points into that string.
  forget_temporary(noted_);
  temporary_.clear();
}

void FileWriter::fail(const std::string& reason) {
  // Needed here because a throw from the constructor means that the destructor does not run.
  discard();
  throw HostError("cannot write " + path_ + ": " + reason);
}

void FileWriter::write(std::string_view text) {
  write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void FileWriter::write(std::span<const std::uint8_t> bytes) {
  // An empty temporary_ marks a writer that has committed or failed; both end its use.
  if (temporary_.empty()) throw HostError("cannot write " + path_ + ": it is not open");
  while (!bytes.empty()) {
    // Pieces of at most 1 GiB fit the DWORD that WriteFile takes; 3 GiB go out in three or more
    // calls.
    std::size_t chunk = std::min<std::size_t>(bytes.size(), 1u << 30);
#if defined(_WIN32)
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), static_cast<DWORD>(chunk), &written, nullptr)) {
      fail(system_reason(GetLastError()));
    }
#else
    ssize_t written = ::write(descriptor_, bytes.data(), chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno_reason(errno));
    }
#endif
    // The system may take fewer bytes than offered; the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    written_ += static_cast<std::uint64_t>(written);
  }
}

void FileWriter::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (temporary_.empty()) throw HostError("cannot write " + path_ + ": it is not open");
  // Written as a subtraction because offset plus size could wrap around. With 10 bytes written,
  // offset 8 leaves room for 2, so 3 bytes are refused.
  if (offset > written_ || bytes.size() > written_ - offset) {
    throw HostError("cannot write " + path_ + ": a rewrite past the bytes written");
  }
  while (!bytes.empty()) {
#if defined(_WIN32)
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30)),
                   &written, &at)) {
      fail(system_reason(GetLastError()));
    }
#else
    // pwrite() leaves the descriptor's position alone, so the next write() still appends; written_
    // does not grow either.
    ssize_t written = ::pwrite(descriptor_, bytes.data(), std::min<std::size_t>(bytes.size(), 1u << 30),
                               static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno_reason(errno));
    }
#endif
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
#if defined(_WIN32)
  // A write at an offset moves the handle's position: appends go on at the end.
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(static_cast<HANDLE>(handle_), end, nullptr, FILE_END)) fail(system_reason(GetLastError()));
#endif
}

void FileWriter::commit() {
  if (temporary_.empty()) throw HostError("cannot write " + path_ + ": it is not open");
#if defined(_WIN32)
  BOOL closed = CloseHandle(static_cast<HANDLE>(handle_));
  // Cleared before fail(), whose discard() would otherwise close the same handle twice; the
  // descriptor below is treated alike.
  handle_ = nullptr;
  if (!closed) fail(system_reason(GetLastError()));
#else
  // Set through the descriptor, so it has to come before the close; the file then has its final
  // mode before it gets its final name.
  if (::fchmod(descriptor_, static_cast<mode_t>(mode_)) != 0) fail(errno_reason(errno));
  // Some file systems report a failed write only at close, so the result decides whether the
  // target is replaced.
  int closed = ::close(descriptor_);
  descriptor_ = -1;
  if (closed != 0) fail(errno_reason(errno));
#endif
  // Once more just before: a link put in the file's place meanwhile is
  // refused too (the rename would replace the link, never write through it).
  std::optional<fs::perms> standing;
  // Inputs are not tested again, and the mode found now is ignored in favour of the one taken in
  // the constructor.
  if (std::string why = refusal(target_, false, standing); !why.empty()) fail(why);
#if defined(_WIN32)
  if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) fail(system_reason(GetLastError()));
#else
  // Replaces the name in one step: another process opening the target finds the old content or the
  // new, not a part.
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno_reason(errno));
#endif
  forget_temporary(noted_);
  // Tells the destructor that nothing is left to remove.
  temporary_.clear();
}

// If write() or commit() throws, the target keeps its old content and the temporary is removed.
void write_file(const std::string& path, std::span<const std::uint8_t> bytes, std::optional<fs::perms> new_mode) {
  FileWriter writer(path, new_mode);
  writer.write(bytes);
  writer.commit();
}

}  // namespace gaugehost
