// libFuzzer target: any bytes as a request to the workbench's API: the
// method and target through the gate and routing, the body through
// the parsers of /api/set, /api/mouse, /api/replay and the pages' messages,
// the target through the name an uploaded flight is shown by, the body
// as an uploaded flight file (an outline, or one FILE:LINE:COLUMN error), as
// a live feed's datagram, and as a column map (and the flight read through it). Whatever the
// input, the answer must be a command or an error with a status and a JSON
// body: never a crash, an escaping exception or a hang.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "host/replay/column_map.h"
#include "host/replay/flight_file.h"
#include "host/serve/api.h"
#include "host/serve/feed.h"
#include "host/serve/gate.h"

namespace {

using namespace gaugehost::serve;

bool is_asset(std::string_view path) { return path == "/index.html" || path == "/workbench.js"; }
bool on_panel(ID32 token) { return token == 562 || token == 74 || token == 303 || token == 328; }
bool is_gauge(std::string_view name) { return name == "korvan_flaps" || name == "korvan_altimeter"; }

void check(const ApiError& error) {
  if (error.status < 400 || error.status > 599 || error.message.empty()) __builtin_trap();
  volatile std::size_t size = error_body(error).size();
  (void)size;
}

template <class Result>
void check_result(const Result& result) {
  if (const ApiError* error = std::get_if<ApiError>(&result)) check(*error);
}

}  // namespace

// The input: a line with the method, a line with the target, a line with the
// Authorization header (and every other header the gate reads); the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view fields[3];
  for (std::string_view& field : fields) {
    std::size_t end = input.find('\n');
    field = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  check_result(route_request(fields[0], fields[1], is_asset));
  check_result(parse_explain_query(fields[1]));
  // The third line stands for every header the gate reads.
  static const GateRules rules = gate_rules("127.0.0.1", 8600, {"bench.lan"}, std::string("s3cret"));
  GateRequest request{.method = fields[0], .target = fields[1], .host = fields[2], .origin = fields[2],
                      .content_type = fields[2], .authorization = fields[2], .cookie = fields[2],
                      .fetch_site = fields[2],
                      .upgrade = size % 2 == 1, .has_body = !input.empty()};
  GateVerdict verdict = check_gate(rules, request);
  if (const ApiError* error = std::get_if<ApiError>(&verdict)) check(*error);
  if (const GateRedirect* redirect = std::get_if<GateRedirect>(&verdict)) {
    if (query_parameter(redirect->location, "token")) __builtin_trap();
  }
  volatile bool has_token = query_parameter(fields[1], "token").has_value();
  (void)has_token;
  check_result(parse_set(input, on_panel));
  check_result(parse_mouse(input, is_gauge));
  check_result(parse_live_message(input, is_gauge));
  check_result(parse_replay_control(input));
  std::string shown = upload_name(fields[1]);
  if (shown.empty() || shown.size() > 80 || shown.find_first_of("/\\") != std::string::npos) __builtin_trap();
  for (char c : shown) {
    if (c < 0x20 || c > 0x7E) __builtin_trap();
  }
  check_result(parse_datagram(input, on_panel));
  check_result(parse_map_upload(input));
  std::istringstream map_text{std::string(input)};
  try {
    gaugehost::ColumnMap map = gaugehost::read_column_map(map_text, "m.map");
    std::istringstream mapped{std::string(input)};
    gaugehost::FlightOutline outline = gaugehost::read_flight_outline(mapped, shown, &map);
    if (outline.header_cells < outline.columns.size()) __builtin_trap();
  } catch (const gaugehost::FlightError& e) {
    std::string_view what = e.what();
    if (what.substr(0, 6) != "m.map:" && what.substr(0, shown.size() + 1) != shown + ":") __builtin_trap();
  }
  std::istringstream flight{std::string(input)};
  try {
    gaugehost::FlightOutline outline = gaugehost::read_flight_outline(flight, shown);
    if (outline.rows < 1 || outline.last_time < outline.first_time) __builtin_trap();
  } catch (const gaugehost::FlightError& e) {
    if (std::string_view(e.what()).substr(0, shown.size() + 1) != shown + ":") __builtin_trap();
  }
  return 0;
}
