#include <cstdio>

#include "host/cli/command_line.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Byte-identical output on both platforms: no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  return gaugehost::gaugehost_main(argc, argv);
}
