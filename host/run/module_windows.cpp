// Under Windows the .gau itself is loaded, and its three loader imports are
// redirected through the stand-in so that every call is seen and logged.
#include <windows.h>

#include <cstring>
#include <filesystem>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/base/windows_text.h"
#include "host/run/engine.h"
#include "host/run/host_state.h"
#include "host/run/loader.h"
#include "host/run/module.h"

namespace gaugehost {

// The buffer holds 32768 characters, about the longest path Windows allows, and is then cut to the
// length returned. Searching the UTF-8 text for a separator byte works because no multi-byte
// character contains one. C:\sim\host.exe gives C:\sim, without a closing separator.
std::string program_directory() {
  std::wstring path(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  std::string text = utf8_from_wide(path);
  return text.substr(0, text.find_last_of("\\/"));
}

// Finds the file without loading it. A name with a separator is tested at that one place; a bare
// name goes through the searches further down.
std::optional<std::string> find_library(const std::string& name) {
  std::wstring wide = wide_from_utf8(name);
  if (name.find_first_of("/\\") != std::string::npos) {
    // LoadLibrary adds ".dll" to a name without an extension.
    std::filesystem::path file = path_from_utf8(name);
    if (!file.has_extension()) file += L".dll";
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return utf8_from_path(file);
  }
  // A bare name: the program's folder, the system's folders, then PATH.
  std::wstring found(32768, L'\0');
  std::wstring folder = wide_from_utf8(program_directory());
  // This search looks in the program's folder alone, and the system's default search follows only
  // when it finds nothing. SearchPathW adds .dll just to a name without an extension, so "fuel" is
  // sought as fuel.dll.
  DWORD length = SearchPathW(folder.c_str(), wide.c_str(), L".dll", static_cast<DWORD>(found.size()), found.data(), nullptr);
  if (length == 0) length = SearchPathW(nullptr, wide.c_str(), L".dll", static_cast<DWORD>(found.size()), found.data(), nullptr);
  // On success the length leaves out the closing null. For a buffer that is too small it is the
  // size needed, so a length of found.size() or more means there is no usable text.
  if (length == 0 || length >= found.size()) return std::nullopt;
  found.resize(length);
  return utf8_from_wide(found);
}

namespace {

// Only the module's import slots are redirected, so the LoadLibraryA called here is the system's
// and does not come back to this hook. A null or refused name gives a null handle, and that call
// is logged too.
HMODULE WINAPI load_library_hook(LPCSTR name) {
  HMODULE handle = nullptr;
  if (name) {
    LoaderDecision decision = decide(name);
    // A substitute is a file named on the command line, in UTF-8.
    if (!decision.refused) handle = decision.substitute ? LoadLibraryW(wide_from_utf8(*decision.substitute).c_str()) : LoadLibraryA(name);
  }
  log_load(name, handle);
  return handle;
}

// The entry may be an ordinal, a number below 65536 in place of a text pointer. It is passed on
// untouched and must not be read as text before that is ruled out.
FARPROC WINAPI get_proc_address_hook(HMODULE library, LPCSTR entry) {
  FARPROC address = GetProcAddress(library, entry);
  log_lookup(library, entry, reinterpret_cast<void*>(address));
  return address;
}

BOOL WINAPI free_library_hook(HMODULE library) {
  BOOL freed = library ? FreeLibrary(library) : FALSE;
  log_free(library, freed != FALSE);
  return freed;
}

// Export names are case-sensitive, hence the exact comparison. Null tells the caller to leave the
// slot as the loader filled it.
void* hook_for(const char* name) {
  if (std::strcmp(name, "LoadLibraryA") == 0) return reinterpret_cast<void*>(&load_library_hook);
  if (std::strcmp(name, "GetProcAddress") == 0) return reinterpret_cast<void*>(&get_proc_address_hook);
  if (std::strcmp(name, "FreeLibrary") == 0) return reinterpret_cast<void*>(&free_library_hook);
  return nullptr;
}

// Points the module's import slots for the three loader functions at the hooks.
void intercept_loader_imports(HMODULE module) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return;
  auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
  for (; descriptor->Name; ++descriptor) {
    if (_stricmp(reinterpret_cast<char*>(base + descriptor->Name), "kernel32.dll") != 0) continue;
    DWORD names_rva = descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk : descriptor->FirstThunk;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + names_rva);
    // The two tables run in step: entry i of the names describes the function whose address stands
    // in slot i. Both pointers must therefore advance together, also past entries that are
    // skipped.
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      // An import by ordinal carries no name, so its value must not be followed as an address.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      void* hook = hook_for(reinterpret_cast<const char*>(by_name->Name));
      if (!hook) continue;
      DWORD protection;
      // Import slots may lie in read-only memory, so the page is opened for the one write and then
      // given back its old protection. The second call also needs somewhere to store the previous
      // value, and reuses the same variable.
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
    }
  }
}

// Owns one reference to the loaded library: taken in the constructor, given back in the
// destructor.
class WindowsModule final : public GaugeModule {
 public:
  explicit WindowsModule(const std::string& path) {
    // No error dialogs: a module that cannot be loaded is reported on stderr.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // With this flag and a full path, the libraries the module depends on are sought in the
    // module's own folder instead of the program's.
    handle_ = LoadLibraryExW(wide_from_utf8(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!handle_) {
      // Read the error code first: building the message may make system calls that overwrite it.
      DWORD error = GetLastError();
      throw HostError("cannot load module " + path + ": " + system_message(error));
    }
    // A constructor that throws never gets its destructor run, so the library has to be released
    // here.
    try {
      bind(path, reinterpret_cast<void*>(GetProcAddress(handle_, "Linkage")),
           reinterpret_cast<void*>(GetProcAddress(handle_, "ImportTable")));
    } catch (...) {
      FreeLibrary(handle_);
      throw;
    }
    // The slots are changed only once bind has accepted the module.
    intercept_loader_imports(handle_);
  }
  ~WindowsModule() override { FreeLibrary(handle_); }

  std::optional<std::vector<std::uint8_t>> bitmap(std::uint32_t id) const override {
    // Type and language are fixed, so a bitmap stored under another language is not found. The
    // Linux build asks its file for the same type and language.
    HRSRC found = FindResourceExA(handle_, reinterpret_cast<LPCSTR>(RT_BITMAP), MAKEINTRESOURCEA(id),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!found) return std::nullopt;
    HGLOBAL loaded = LoadResource(handle_, found);
    auto* bytes = static_cast<const std::uint8_t*>(LockResource(loaded));
    if (!bytes) return std::nullopt;
    // The resource lies in the module's memory and goes away with it; the copy stays valid after
    // unloading.
    return std::vector<std::uint8_t>(bytes, bytes + SizeofResource(handle_, found));
  }

 private:
  HMODULE handle_ = nullptr;
};

// The system loader's module, called in this process: its records are this
// process's own memory, read in their 32-bit layout like any module's.
class WindowsEngine final : public ModuleEngine {
 public:
  // The comma expression starts the loader log before the module is opened, so calls logged during
  // opening already fall under these options.
  WindowsEngine(const std::string& path, const EngineOptions& options)
      : module_((begin_loader_log(options.loader), GaugeModule::open(path))) {
    auto read = [](std::uint32_t address, std::span<std::uint8_t> out) {
      std::memcpy(out.data(), reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), out.size());
    };
    records_ = read_gauge_records(read, address_of(&module_->linkage()), path);
    // Binding: the host's function table goes into the entry with id 0x0F.
    bool bound = false;
    constexpr int kMostImports = 64;
    // The import table is walked as an array from its first entry, up to an entry with id 0 or 64
    // entries, whichever comes first.
    MODULE_IMPORT_ENTRY* entry = &module_->imports().panels;
    for (int i = 0; i < kMostImports && entry->fnptr_id != 0; ++i, ++entry) {
      if (entry->fnptr_id == IMPORT_ID_PANELS) {
        entry->fnptr = HostState::panels();
        bound = true;
        break;
      }
    }
    // module_ is already constructed here, so throwing destroys it and releases the library.
    if (!bound) throw HostError("not a gauge module: " + path + " imports no host function table");
  }

  const GaugeRecords& records() const override { return records_; }
  std::optional<std::vector<std::uint8_t>> bitmap(std::uint32_t id) const override { return module_->bitmap(id); }

  // The present value moves to var_old before it is overwritten: with 5 in place, filling 7 leaves
  // var_old 5 and var_value 7. Filling 7 again makes both 7.
  void fill(const SlotRecord& slot, double value) override {
    auto* var = pointer<MODULE_VAR>(slot.address);
    var->var_old = var->var_value;
    var->var_value = value;
  }
  // A gauge without a service callback has address 0 here; nothing is called and rounding_after_
  // keeps its earlier value. The lambda returns a dummy 0 because in_mode stores a result, which
  // cannot be void.
  void service(std::int32_t code, const CallAbout& about) override {
    if (!records_.service_callback) return;
    in_mode(about, [&] {
      pointer_to_function<GAUGE_SERVICE_CALLBACK>(records_.service_callback)(pointer<GAUGEHDR>(records_.header), code, 0);
      return 0;
    });
  }
  double value(std::uint32_t callback, std::uint32_t element, const CallAbout& about) override {
    return in_mode(about, [&] { return pointer_to_function<ELEMENT_CALLBACK>(callback)(pointer<ELEMENT_HEADER>(element)); });
  }
  // The callback gets the address of this call's own copy of the point, valid only until it
  // returns.
  void mouse(std::uint32_t action, PIXPOINT point, std::uint32_t flags, const CallAbout& about) override {
    in_mode(about, [&] { return pointer_to_function<MOUSE_FUNCTION>(action)(&point, flags); });
  }
  // Destroys the module and so releases its library. Afterwards bitmap and the callbacks must not
  // be used, while the records and the loader log can still be read.
  void unload() override { module_.reset(); }
  const std::string& rounding_after() const override { return rounding_after_; }
  std::vector<LoaderCall> loader_calls() const override { return loader_log(); }
  std::uint64_t loader_calls_dropped() const override { return loader_log_dropped(); }
  std::vector<std::uint8_t> writable_data() const override { return {}; }
  int libraries_held(const std::string&) const override { return -1; }

 private:
  static std::uint32_t address_of(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }
  template <class T>
  static T* pointer(std::uint32_t address) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
  }
  template <class F>
  static F pointer_to_function(std::uint32_t address) {
    return reinterpret_cast<F>(static_cast<std::uintptr_t>(address));
  }
  // Runs module code under the requested rounding mode. The mode it leaves behind is recorded
  // before the reset to nearest, so a change made by the module shows in rounding_after_ but does
  // not reach the host's own arithmetic.
  template <class Call>
  auto in_mode(const CallAbout& about, Call call) -> decltype(call()) {
    set_rounding(about.rounding);
    auto result = call();
    rounding_after_ = current_rounding();
    set_rounding(Rounding::nearest);
    return result;
  }

  std::unique_ptr<GaugeModule> module_;
  GaugeRecords records_;
  std::string rounding_after_ = "nearest";
};

}  // namespace

// The parsed file is not needed here, since the system loader reads the module from its path.
std::unique_ptr<GaugeModule> load_module(const std::string& path, PeFile) {
  return std::make_unique<WindowsModule>(path);
}

std::unique_ptr<ModuleEngine> ModuleEngine::open(const std::string& path, const EngineOptions& options) {
  return std::make_unique<WindowsEngine>(path, options);
}

}  // namespace gaugehost
