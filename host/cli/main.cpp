// The program: its arguments as UTF-8, then the command line.
#include <string>
#include <vector>

#include "host/cli/command_line.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "host/base/windows_text.h"
#include "host/run/session.h"

// The wide entry point: arguments as the system has them, whatever the
// code page, turned into UTF-8 like everything else in the stand-in.
int wmain(int argc, wchar_t** argv) {
  // Byte-identical output on both platforms: UTF-8 text, no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  // Modules run in runners: this program again, in its runner mode.
  std::wstring self(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length > 0 && length < self.size()) {
    self.resize(length);
    gaugehost::default_runner().program = gaugehost::utf8_from_wide(self);
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(gaugehost::utf8_from_wide(argv[i]));
  return gaugehost::gaugehost_main(arguments);
}
#else
#include <csignal>

#include "host/base/files.h"
#include "host/run/session.h"

int main(int argc, char** argv) {
  // A reader that goes away shows as a failed write, as under Windows, so
  // that both stand-ins end alike (quietly, status 141) and the files being
  // written are finished or removed, never left half-made by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Nor by a stop: the temporaries of the files under way go with it.
  gaugehost::remove_temporaries_at_a_stop();
  // Modules run in the emulated engine, in this process: the emulator is
  // their isolation, so no runner is started.
  return gaugehost::gaugehost_main(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
