// The three loader functions, the modules' only calls into the system.
// Windows provides them from KERNEL32; the Linux build of a module gets them
// from the program that loads it (the host stand-in's loader layer).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
extern "C" {
using HMODULE = void*;
using FARPROC = void*;
HMODULE LoadLibraryA(const char* name);
FARPROC GetProcAddress(HMODULE library, const char* name);
int FreeLibrary(HMODULE library);
}
#endif
