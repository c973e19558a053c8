/*
 * Checks what a client sends and turns it into typed commands, without touching the panel.
 * route_request maps method and path to a Route; the parse functions then take the query or the
 * JSON body, and return either a filled struct or an ApiError with a one-line message. What
 * depends on the running panel, such as which gauges or variables exist, comes in as a callback,
 * so the functions hold no state and may be called in any order. Both the POST routes and the live
 * socket's messages pass through the same helpers, which keeps their rules alike.
 */
#include "host/serve/api.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "host/base/text.h"
#include "host/run/variables.h"
#include "host/serve/event_log.h"

namespace gaugehost::serve {
namespace {

using nlohmann::json;

ApiError bad_request(std::string message) { return {400, std::move(message), ""}; }

// Compares ASCII ranges instead of calling isalnum, so the locale has no say. Dots, slashes,
// percent signs and bytes from 0x80 up all fail.
bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A gauge name as it may stand in a path: 1 to 64 name characters.
bool is_gauge_name(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!is_name_character(c)) return false;
  }
  return true;
}

// A whole number as the API takes it: decimal digits only, no sign, no
// leading zero ("0562" is not 562), at most `most`.
std::optional<std::uint64_t> plain_decimal(std::string_view text, std::uint64_t most) {
  // Nineteen digits reach at most 9999999999999999999, which fits 64 unsigned bits, so the loop
  // below cannot overflow before `most` is checked. A lone "0" passes; "00" does not.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > most) return std::nullopt;
  return value;
}

// A token is tried before a name. Token 0 is not taken as a token: it drops through to the name
// lookup.
std::optional<ID32> token_named(std::string_view text) {
  if (auto token = parse_token(text); token && *token != 0) return token;
  if (const KnownVariable* known = find_variable(text)) return known->token;
  return std::nullopt;
}

// Quotes at most 40 characters of client text in a message, printably.
std::string client_text(std::string_view text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size() && i < 40; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  if (text.size() > 40) out += "...";
  return out + "'";
}

std::variant<json, ApiError> parse_object(std::string_view body) {
  // With exceptions turned off, a syntax error gives a discarded value instead of a throw. That
  // must be tested first, or broken JSON would be reported as a value that is not an object.
  json parsed = json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) return bad_request("the body is not JSON");
  if (!parsed.is_object()) return bad_request("the body must be a JSON object");
  return parsed;
}

// Returns the error, so an empty result means the object passed. A misspelt field is refused
// instead of silently ignored; whether the required fields are present is left to the caller.
std::optional<ApiError> only_fields(const json& object, std::initializer_list<std::string_view> fields) {
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (std::string_view field : fields) known = known || key == field;
    if (!known) return bad_request("unknown field " + client_text(key));
  }
  return std::nullopt;
}

std::variant<int, ApiError> coordinate(const json& object, const char* field) {
  auto found = object.find(field);
  if (found == object.end()) return bad_request(std::string("'") + field + "' is missing");
  // A number written with a fraction or exponent, even 5.0, is not an integer to the JSON library
  // and is refused below.
  if (found->is_number_integer()) {
    // An unsigned value beyond the signed range would turn negative when cast and could land
    // inside the limits. Capping it at one past the limit first keeps it out of range:
    // 18446744073709551615 would otherwise become -1 and pass.
    long long value = found->is_number_unsigned() ? static_cast<long long>(std::min<std::uint64_t>(
                                                        found->get<std::uint64_t>(), kCoordinateLimit + 1))
                                                  : found->get<long long>();
    if (value < -kCoordinateLimit || value > kCoordinateLimit) {
      return bad_request(std::string("'") + field + "' is out of range");
    }
    return static_cast<int>(value);
  }
  return bad_request(std::string("'") + field + "' must be an integer");
}

// Shared by the POST body and the live message, so a mouse command obeys the same rules on both
// ways in.
std::variant<MouseCommand, ApiError> mouse_of(const json& object,
                                              const std::function<bool(std::string_view)>& is_gauge) {
  if (auto error = only_fields(object, {"gauge", "x", "y", "button"})) return *error;
  MouseCommand command;
  auto gauge = object.find("gauge");
  if (gauge == object.end() || !gauge->is_string()) return bad_request("'gauge' must be a gauge's name");
  command.gauge = gauge->get<std::string>();
  if (!is_gauge(command.gauge)) return bad_request("no gauge " + client_text(command.gauge));
  auto button = object.find("button");
  if (button == object.end() || !button->is_string()) return bad_request("'button' must be click, down or up");
  const std::string& word = button->get_ref<const std::string&>();
  if (word == "click") {
    command.button = Button::click;
  } else if (word == "down") {
    command.button = Button::down;
  } else if (word == "up") {
    command.button = Button::up;
  } else {
    return bad_request("'button' must be click, down or up, not " + client_text(word));
  }
  // A release may come without a point: {"gauge": ..., "button": "up"} passes with the default
  // coordinates of MouseCommand. Once either coordinate is given both are needed, so "up" with
  // only x fails on the missing y.
  bool needs_point = command.button != Button::up || object.contains("x") || object.contains("y");
  if (needs_point) {
    auto x = coordinate(object, "x");
    if (auto* error = std::get_if<ApiError>(&x)) return *error;
    auto y = coordinate(object, "y");
    if (auto* error = std::get_if<ApiError>(&y)) return *error;
    command.x = std::get<int>(x);
    command.y = std::get<int>(y);
  }
  return command;
}

}  // namespace

// Without a '?' find gives npos, and substr then takes the whole target.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// Tries the fixed paths first, then the patterns holding a gauge name, then the assets. A known
// path with the wrong method gives 405, anything unmatched 404. The query is cut off beforehand
// and does not influence the route.
std::variant<RouteMatch, ApiError> route_request(std::string_view method, std::string_view target,
                                                 const std::function<bool(std::string_view)>& is_asset) {
  std::string_view path = path_of(target);
  // HEAD goes wherever GET goes; the reply drops the body later.
  bool get = method == "GET" || method == "HEAD";
  bool post = method == "POST";
  auto only = [&](bool allowed, const char* allow, Route route, std::string name = {})
      -> std::variant<RouteMatch, ApiError> {
    if (!allowed) return ApiError{405, client_text(method) + " is not allowed here", allow};
    return RouteMatch{route, std::move(name)};
  };
  if (path == "/api/panel") return only(get, "GET, HEAD", Route::panel);
  if (path == "/api/state") return only(get, "GET, HEAD", Route::state);
  if (path == "/api/variables") return only(get, "GET, HEAD", Route::variables);
  // A WebSocket handshake is a GET, so HEAD is refused here, unlike on the other read routes.
  if (path == "/api/live") return only(method == "GET", "GET", Route::live);
  if (path == "/api/set") return only(post, "POST", Route::set);
  if (path == "/api/mouse") return only(post, "POST", Route::mouse);
  if (path == "/api/replay") {
    // One path with two meanings: reads are taken out first, and whatever remains must be a POST.
    // The Allow list therefore names both kinds.
    if (get) return RouteMatch{Route::replay_state, {}};
    return only(post, "GET, HEAD, POST", Route::replay_control);
  }
  if (path == "/api/replay/open") return only(post, "POST", Route::replay_open);
  if (path == "/api/replay/map") return only(post, "POST", Route::replay_map);
  if (path == "/api/recorder") return only(get, "GET, HEAD", Route::recorder_state);
  if (path == "/api/recorder/start") return only(post, "POST", Route::recorder_start);
  if (path == "/api/recorder/stop") return only(post, "POST", Route::recorder_stop);
  if (path == "/api/recorder/flight.csv") return only(get, "GET, HEAD", Route::recording);
  if (path == "/api/layout") {
    if (get) return RouteMatch{Route::layout_state, {}};
    return only(post, "GET, HEAD, POST", Route::layout_edit);
  }
  if (path == "/api/layout/panel.cfg") return only(get, "GET, HEAD", Route::layout_text);
  if (path == "/api/layout/window.png") return only(get, "GET, HEAD", Route::layout_picture);
  if (path == "/api/layout/undo") return only(post, "POST", Route::layout_undo);
  if (path == "/api/layout/redo") return only(post, "POST", Route::layout_redo);
  if (path == "/api/layout/reload") return only(post, "POST", Route::layout_reload);
  if (path == "/api/layout/save") return only(post, "POST", Route::layout_save);
  constexpr std::string_view kGauge = "/api/gauge/";
  constexpr std::string_view kPng = ".png";
  // The strict size test demands at least one character between prefix and suffix.
  // "/api/gauge/oil.png" has 18 characters, less 11 and 4, which leaves the 3 of "oil".
  if (path.starts_with(kGauge) && path.ends_with(kPng) && path.size() > kGauge.size() + kPng.size()) {
    std::string_view name = path.substr(kGauge.size(), path.size() - kGauge.size() - kPng.size());
    if (is_gauge_name(name)) return only(get, "GET, HEAD", Route::gauge_png, std::string(name));
  }
  constexpr std::string_view kRestart = "/restart";
  // Here prefix and suffix can share a slash: "/api/gauge/restart" has both but only 18
  // characters, against 11 + 8 = 19. Without the size test the length below would wrap around and
  // the path would restart a gauge named "restart".
  if (path.starts_with(kGauge) && path.ends_with(kRestart) && path.size() > kGauge.size() + kRestart.size()) {
    std::string_view name = path.substr(kGauge.size(), path.size() - kGauge.size() - kRestart.size());
    if (is_gauge_name(name)) return only(post, "POST", Route::gauge_restart, std::string(name));
  }
  constexpr std::string_view kExplain = "/api/explain/";
  // The name check also refuses an empty rest and one with a further slash; both end in the 404.
  if (path.starts_with(kExplain) && is_gauge_name(path.substr(kExplain.size()))) {
    return only(get, "GET, HEAD", Route::gauge_explain, std::string(path.substr(kExplain.size())));
  }
  // An unmatched path under /api/ goes straight to the 404, so an asset stored under that prefix
  // could not be reached.
  if (!path.starts_with("/api/")) {
    std::string_view asset = path == "/" ? std::string_view("/index.html") : path;
    if (is_asset(asset)) return only(get, "GET, HEAD", Route::asset, std::string(asset));
  }
  return ApiError{404, "no such path", ""};
}

// Finds the first parameter of that name; later ones of the same name are ignored. The name is
// compared as it stands in the target, and only the value is percent-decoded. A parameter without
// '=' counts as present with an empty value.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name) {
  std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The rest is advanced before the name is compared, because the `continue` below would
    // otherwise loop on the same pair for ever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) != name) continue;
    std::string_view raw = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    return percent_decoded(raw);
  }
  return std::nullopt;
}

// Neither side given is no error but an empty optional; one without the other is refused.
std::variant<std::optional<PictureSize>, ApiError> parse_picture_size(std::string_view target) {
  std::optional<std::string> width = query_parameter(target, "width");
  std::optional<std::string> height = query_parameter(target, "height");
  if (!width && !height) return std::nullopt;
  if (!width || !height) return bad_request("'width' and 'height' go together");
  // Zero stands for every failure, which works because zero pixels is itself not allowed. Four
  // digits bound the value to 9999, so it cannot overflow. Leading zeros are accepted here, unlike
  // in plain_decimal: "0300" is 300.
  auto side = [](const std::string& text) -> int {
    if (text.empty() || text.size() > 4) return 0;
    int value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return 0;
      value = value * 10 + (c - '0');
    }
    return value <= kLargestScaledSide ? value : 0;
  };
  PictureSize size{side(*width), side(*height)};
  if (size.width == 0 || size.height == 0) {
    return bad_request("'width' and 'height' must be whole numbers of pixels, 1 to " +
                       std::to_string(kLargestScaledSide));
  }
  return size;
}

// Checks only the form and range of the index; whether the gauge has such an element is not known
// here. No parameter gives an empty optional.
std::variant<std::optional<int>, ApiError> parse_explain_query(std::string_view target) {
  constexpr std::uint64_t kMostElementIndex = 65535;
  std::optional<std::string> element = query_parameter(target, "element");
  if (!element) return std::nullopt;
  std::optional<std::uint64_t> index = plain_decimal(*element, kMostElementIndex);
  if (!index) return bad_request("'element' must be an element's index, 0 to 65535, not " + client_text(*element));
  return static_cast<int>(*index);
}

std::variant<StateQuery, ApiError> parse_state_query(std::string_view target) {
  StateQuery query;
  std::optional<std::string> after = query_parameter(target, "events_after");
  std::optional<std::string> last = query_parameter(target, "events");
  if (after && last) return bad_request("'events_after' and 'events' exclude each other");
  if (after) {
    // The limit keeps the index within a signed 64-bit integer. Zero is allowed here, but not as
    // the count below.
    query.events_after = plain_decimal(*after, std::numeric_limits<std::int64_t>::max());
    if (!query.events_after) return bad_request("'events_after' must be an event's index, not " + client_text(*after));
  }
  if (last) {
    std::optional<std::uint64_t> count = plain_decimal(*last, kEventLogSize);
    if (!count || *count == 0) {
      return bad_request("'events' must be a count from 1 to " + std::to_string(kEventLogSize) + ", not " +
                         client_text(*last));
    }
    query.events_last = static_cast<std::size_t>(*count);
  }
  return query;
}

// Stops at the first bad entry and returns its error alone, so a caller gets the complete list or
// nothing.
std::variant<std::vector<VariableChange>, ApiError> parse_set(std::string_view body,
                                                              const std::function<bool(ID32)>& is_variable) {
  auto parsed = parse_object(body);
  if (auto* error = std::get_if<ApiError>(&parsed)) return *error;
  const json& object = std::get<json>(parsed);
  if (auto error = only_fields(object, {"variables"})) return *error;
  auto variables = object.find("variables");
  if (variables == object.end() || !variables->is_object()) {
    return bad_request("'variables' must be an object of token: value");
  }
  std::vector<VariableChange> changes;
  // The JSON library keeps keys sorted, not in the order sent. One variable written both as
  // "0x232" and as "562" gives two changes, the hex key's first.
  for (const auto& [key, value] : variables->items()) {
    // A value that is no number (a string, true, null) is passed as an empty optional, so
    // checked_change words that error too.
    auto change = checked_change(key, token_named(key),
                                 value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt,
                                 is_variable);
    if (auto* error = std::get_if<ApiError>(&change)) return *error;
    changes.push_back(std::get<VariableChange>(change));
  }
  return changes;
}

// Takes the token and number already extracted, so it does not depend on the JSON form they came
// in; `key` serves only to quote the client's own wording. An unknown variable is reported ahead
// of a bad value.
std::variant<VariableChange, ApiError> checked_change(std::string_view key, std::optional<ID32> token,
                                                      std::optional<double> number,
                                                      const std::function<bool(ID32)>& is_variable) {
  if (!token || !is_variable(*token)) return bad_request("no variable " + client_text(key) + " on this panel");
  if (!number) return bad_request("the value of " + client_text(key) + " is not a number");
  // The finite test is needed beside the limit: a NaN compares false with everything and would
  // slip past it.
  if (!std::isfinite(*number) || std::fabs(*number) > kValueLimit) {
    return bad_request("the value of " + client_text(key) + " is out of range");
  }
  return VariableChange{*token, *number};
}

std::variant<MouseCommand, ApiError> parse_mouse(std::string_view body,
                                                 const std::function<bool(std::string_view)>& is_gauge) {
  auto parsed = parse_object(body);
  if (auto* error = std::get_if<ApiError>(&parsed)) return *error;
  return mouse_of(std::get<json>(parsed), is_gauge);
}

// A live message wraps the same object that POST /api/mouse takes as its body: {"mouse": {"gauge":
// ..., "button": "click", "x": 10, "y": 20}}.
std::variant<MouseCommand, ApiError> parse_live_message(std::string_view message,
                                                        const std::function<bool(std::string_view)>& is_gauge) {
  auto parsed = parse_object(message);
  if (auto* error = std::get_if<ApiError>(&parsed)) return *error;
  const json& object = std::get<json>(parsed);
  if (auto error = only_fields(object, {"mouse"})) return *error;
  auto mouse = object.find("mouse");
  if (mouse == object.end() || !mouse->is_object()) return bad_request("a message must hold 'mouse'");
  return mouse_of(*mouse, is_gauge);
}

// Fields left out stay at the defaults of ReplayControl, so an empty object is valid. The one rule
// between fields is that a marker and a time cannot both say where to go.
std::variant<ReplayControl, ApiError> parse_replay_control(std::string_view body) {
  auto parsed = parse_object(body);
  if (auto* error = std::get_if<ApiError>(&parsed)) return *error;
  const json& object = std::get<json>(parsed);
  if (auto error = only_fields(object, {"playing", "time", "speed", "loop", "marker"})) return *error;
  ReplayControl control;
  // Pairs each field name with the member it fills, so both booleans share one check.
  for (auto [field, target] : {std::pair{"playing", &control.playing}, std::pair{"loop", &control.loop}}) {
    if (auto found = object.find(field); found != object.end()) {
      if (!found->is_boolean()) return bad_request(std::string("'") + field + "' must be true or false");
      *target = found->get<bool>();
    }
  }
  if (auto time = object.find("time"); time != object.end()) {
    if (!time->is_number()) return bad_request("'time' must be a number of seconds");
    double seconds = time->get<double>();
    // Written as "not inside the range", so that a NaN would be refused as well.
    if (!(seconds >= 0 && seconds <= kTimeLimit)) return bad_request("'time' must be 0 to " + limit_text(kTimeLimit) + " seconds");
    control.time = seconds;
  }
  if (auto speed = object.find("speed"); speed != object.end()) {
    if (!speed->is_number()) return bad_request("'speed' must be a number");
    double value = speed->get<double>();
    if (!(value >= kLeastSpeed && value <= kMostSpeed)) return bad_request("'speed' must be " + limit_text(kLeastSpeed) + " to " + limit_text(kMostSpeed));
    control.speed = value;
  }
  if (auto marker = object.find("marker"); marker != object.end()) {
    // Relies on the time having been parsed above; this block must stay after it.
    if (control.time) return bad_request("'marker' and 'time' exclude each other");
    if (marker->is_number_unsigned()) {
      // Capped at 1073741824, so that a huge number stays huge even where size_t has 32 bits
      // instead of wrapping to a small, valid-looking index. Whether such a marker exists is not
      // checked here.
      control.marker_index = static_cast<std::size_t>(std::min<std::uint64_t>(marker->get<std::uint64_t>(), 1u << 30));
    } else if (marker->is_string() && !marker->get_ref<const std::string&>().empty()) {
      control.marker_label = marker->get<std::string>();
    } else {
      return bad_request("'marker' must be a marker's number (from 0) or its label");
    }
  }
  return control;
}

// The text must be present but may be null, which leaves `text` unset and so asks for the map to
// be dropped. A body that merely forgets the field is an error, so it cannot drop the map by
// accident.
std::variant<MapUpload, ApiError> parse_map_upload(std::string_view body) {
  auto parsed = parse_object(body);
  if (auto* error = std::get_if<ApiError>(&parsed)) return *error;
  const json& object = std::get<json>(parsed);
  if (auto error = only_fields(object, {"name", "text"})) return *error;
  MapUpload upload;
  if (auto name = object.find("name"); name != object.end()) {
    if (!name->is_string()) return bad_request("'name' must be the map's file name");
    std::string shown;
    for (char c : name->get_ref<const std::string&>()) {
      // The name is for showing only: cut after 80 bytes, with '?' for anything but printable
      // ASCII. Unlike upload_name, it keeps any directories.
      if (shown.size() == 80) break;
      auto byte = static_cast<unsigned char>(c);
      shown += byte >= 0x20 && byte < 0x7F ? c : '?';
    }
    // A name that is missing or empty leaves the default of MapUpload in place.
    if (!shown.empty()) upload.name = shown;
  }
  auto text = object.find("text");
  if (text == object.end()) return bad_request("'text' must be the map's text, or null to read flight files again");
  if (text->is_string()) {
    upload.text = text->get<std::string>();
  } else if (!text->is_null()) {
    return bad_request("'text' must be the map's text, or null to read flight files again");
  }
  return upload;
}

// Reduces the client's file name to something fit to show. Both kinds of slash count, whatever
// system the client runs on: "C:\flights\tour.csv" gives "tour.csv". A name ending in a slash
// leaves nothing and falls back to "upload.csv".
std::string upload_name(std::string_view target) {
  std::optional<std::string> name = query_parameter(target, "name");
  if (!name) return "upload.csv";
  std::size_t slash = name->find_last_of("/\\");
  std::string last = slash == std::string::npos ? *name : name->substr(slash + 1);
  std::string shown;
  for (char c : last) {
    if (shown.size() == 80) break;
    unsigned char byte = static_cast<unsigned char>(c);
    shown += byte >= 0x20 && byte < 0x7F ? c : '?';
  }
  return shown.empty() ? "upload.csv" : shown;
}

std::string error_body(const ApiError& error) {
  // Messages may carry bytes that are not UTF-8, on which a plain dump would throw; the replace
  // handler writes U+FFFD for them, so reporting an error does not itself fail on them.
  return json{{"error", error.message}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace gaugehost::serve
