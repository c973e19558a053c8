// The frame of every module: exported records, library entry, service callback
// and the binding of the optional sound library.
#include "runtime/loader.h"
#include "runtime/module.h"

namespace {
void GAUGE_CALL module_init() {}
void GAUGE_CALL module_deinit() {}
}  // namespace

extern "C" {
constinit MODULE_IMPORTS ImportTable = {
    .panels = {.fnptr_id = IMPORT_ID_PANELS, .fnptr = nullptr},
    .terminator = {.fnptr_id = 0, .fnptr = nullptr},
};

constinit MODULE_LINKAGE Linkage = {
    .module_id = MODULE_ID_GAUGE,
    .module_init = module_init,
    .module_deinit = module_deinit,
    .flags = 0,
    .module_priority = 0,
    .module_version = MODULE_VERSION,
    .gauge_header_ptrs = {&korvan::gauge_header, nullptr},
};
}

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

namespace korvan {

constinit SoundBinding sound = {.library = nullptr, .play = nullptr, .stop = nullptr};

namespace {
// The entries are looked up even when the library is missing; they are then null.
void bind_sound() {
  HMODULE library = LoadLibraryA("GaugeSound");
  sound.library = reinterpret_cast<void*>(library);
  sound.play = reinterpret_cast<void*>(GetProcAddress(library, "GaugePlaySound"));
  sound.stop = reinterpret_cast<void*>(GetProcAddress(library, "GaugeStopSound"));
}

// The handle and entries keep their values: a later pre-initialise overwrites them.
void release_sound() { FreeLibrary(static_cast<HMODULE>(sound.library)); }
}  // namespace

void handle_service(std::int32_t service_id, MODULE_VAR* extra_vars, std::size_t extra_count) {
  switch (service_id) {
    case PANEL_SERVICE_PRE_INITIALIZE:
      bind_sound();
      break;
    case PANEL_SERVICE_PRE_UPDATE:
      for (std::size_t i = 0; i < extra_count; ++i) host()->lookup_var(&extra_vars[i]);
      break;
    case PANEL_SERVICE_PRE_KILL:
      release_sound();
      break;
    default:
      break;
  }
}

void GAUGE_CALL gauge_service(GAUGEHDR*, std::int32_t service_id, std::uint32_t) {
  handle_service(service_id, nullptr, 0);
}

}  // namespace korvan
