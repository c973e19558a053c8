// libFuzzer target: any bytes as a module file, through the PE reader, the
// bitmap and version decoders and every rule of `gaugehost check`. Whatever
// the input, the answer must be findings or "cannot be read": never a crash,
// an escaping exception, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <vector>
#include <nlohmann/json.hpp>

#include "host/check/module_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gaugehost::ModuleCheck check =
      gaugehost::check_module_bytes("korvan_fuzz.gau", std::vector<std::uint8_t>(data, data + size));
  // The text and JSON forms too: every finding must be printable.
  volatile std::size_t printed = gaugehost::check_text(check).size() + gaugehost::check_json(check).dump().size();
  (void)printed;
  return 0;
}
