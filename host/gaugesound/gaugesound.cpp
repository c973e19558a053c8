// Test double of the optional sound library "GaugeSound": the two entries the
// modules look up. When GAUGESOUND_LOG names a file, the library appends a
// line to it when it is mapped ("attach") and unmapped ("detach"), and when
// an entry is called ("play", "stop"); so a test sees whether a module's
// FreeLibrary really released it, and that no module plays a sound.
//
// The Windows build, like the modules, has no C runtime: a runtime linked into
// a library keeps memory from every load that Wine does not give back, which
// would hide what a thousand load-unload cycles of a module really cost.

#if defined(_WIN32)
#include <windows.h>
#define SOUND_EXPORT __declspec(dllexport)
#else
#include <cstdio>
#include <cstdlib>
#define SOUND_EXPORT __attribute__((visibility("default")))
#endif

namespace {
#if defined(_WIN32)
void record(const char* what) {
  char path[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("GAUGESOUND_LOG", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, what, static_cast<DWORD>(lstrlenA(what)), &written, nullptr);
  WriteFile(file, "\n", 1, &written, nullptr);
  CloseHandle(file);
}
#else
void record(const char* what) {
  const char* path = std::getenv("GAUGESOUND_LOG");
  if (!path || !*path) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", what);
    std::fclose(file);
  }
}
#endif
}  // namespace

extern "C" {
SOUND_EXPORT int GaugePlaySound(const char*, unsigned, unsigned) {
  record("play");
  return 1;
}
#ifndef GAUGESOUND_PLAY_ONLY
SOUND_EXPORT int GaugeStopSound(const char*) {
  record("stop");
  return 1;
}
#endif
}

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) record("attach");
  if (reason == DLL_PROCESS_DETACH) record("detach");
  return TRUE;
}
#else
__attribute__((constructor)) static void on_attach() { record("attach"); }
__attribute__((destructor)) static void on_detach() { record("detach"); }
#endif
