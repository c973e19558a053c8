/*
 * Turns one parsed HTTP request into one reply, calling the workbench or the layout editor on the
 * way. answer_request routes the request, hands its query or body to the matching parser and runs
 * the command only if the parser gave no ApiError. Most steps yield a variant of value or
 * ApiError, and small helpers fold both cases into a Response. The headers common to the replies
 * are set in one place, reply(); a route adds its own afterwards. Nothing is remembered here
 * between requests: the state lives in the bench and the layout editor passed in.
 */
#include "host/serve/answers.h"

#include <system_error>

#include "host/base/files.h"
#include <sstream>

#include "host/base/host_error.h"
#include "host/replay/column_map.h"
#include "host/replay/flight_file.h"

namespace gaugehost::serve {

namespace http = boost::beast::http;
using nlohmann::ordered_json;

// The other helpers build on this one. Version and keep-alive mirror the request, and nothing is
// serialized yet, so a caller may still add headers to what it gets back.
Response reply(const ReplyTo& request, http::status status, std::string content_type, std::string body) {
  Response response{status, request.version};
  response.set(http::field::server, "gaugehost");
  response.set(http::field::content_type, content_type);
  // The same path answers differently from one moment to the next, so no cache may keep a reply.
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.keep_alive(request.keep_alive);
  response.body() = std::move(body);
  // Takes Content-Length from the body, so it must run after the body is set and before a HEAD's
  // body is cleared. A HEAD for a 1200-byte picture then announces 1200 and sends no bytes;
  // clearing first would announce 0.
  response.prepare_payload();
  if (request.head) response.body().clear();
  return response;
}

Response json_reply(const ReplyTo& request, const ordered_json& body) {
  return reply(request, http::status::ok, "application/json", json_text(body) + "\n");
}

Response error_reply(const ReplyTo& request, const ApiError& error) {
  Response response = reply(request, static_cast<http::status>(error.status), "application/json", error_body(error));
  // The router fills `allow` for its 405, which by HTTP must carry an Allow header.
  if (!error.allow.empty()) response.set(http::field::allow, error.allow);
  // HTTP wants a 401 to name the scheme the client should authenticate with.
  if (error.status == 401) response.set(http::field::www_authenticate, "Bearer");
  return response;
}

const Asset* asset_at(std::string_view path) {
  // An exact, case-sensitive match against the built-in list; no file is looked up, so a path
  // outside the list gives null.
  for (const Asset& asset : built_in_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

namespace {

// Folds a command's outcome into a reply: the error with its own status, or the value as a 200.
Response result_reply(const ReplyTo& request, const std::variant<ordered_json, ApiError>& result) {
  if (auto* error = std::get_if<ApiError>(&result)) return error_reply(request, *error);
  return json_reply(request, std::get<ordered_json>(result));
}

// A layout conflict answers with the layout as it now is, for the page to show.
Response layout_reply(const ReplyTo& request, const LayoutEditor& layout, const LayoutResult& result) {
  const auto* refusal = std::get_if<LayoutRefusal>(&result);
  if (!refusal) return json_reply(request, std::get<ordered_json>(result));
  // A plain refusal (a bad edit, say) has no conflict and goes out like any other error, without
  // the layout.
  if (refusal->conflict == Conflict::none) return error_reply(request, refusal->error);
  ordered_json body;
  // The message stands under the same key as in error_body, so a client that reads only `error`
  // copes with conflicts too.
  body["error"] = refusal->error.message;
  body["conflict"] = refusal->conflict == Conflict::revision ? "revision" : "file";
  body["layout"] = layout.view();
  return reply(request, static_cast<http::status>(refusal->error.status), "application/json", json_text(body) + "\n");
}

}  // namespace

Response answer_request(Workbench& bench, LayoutEditor& layout, const Request& request) {
  // The router accepts an asset path only if asset_at finds it. The asset case below relies on
  // that when it uses the pointer without a null check.
  auto routed = route_request(request.method_string(), request.target(),
                              [](std::string_view path) { return asset_at(path) != nullptr; });
  if (auto* error = std::get_if<ApiError>(&routed)) return error_reply(request, *error);
  const RouteMatch& match = std::get<RouteMatch>(routed);
  auto is_gauge = [&](std::string_view name) { return bench.is_gauge(name); };
  // One instant serves the whole request, so catching up and the command that follows agree on the
  // time.
  Clock::time_point now = Clock::now();
  // A read shows every change made before it, without waiting for the tick.
  if (request.method() == http::verb::get && match.route != Route::asset) bench.catch_up(now);
  switch (match.route) {
    case Route::asset: {
      const Asset* asset = asset_at(match.name);
      Response response = reply(request, http::status::ok, std::string(asset->content_type), std::string(asset->body));
      // Set for assets only, as these include the page itself. With default-src 'self' and no
      // exception for inline code, the browser refuses inline scripts and styles: new ones must be
      // assets of their own.
      response.set("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'");
      return response;
    }
    case Route::panel:
      return json_reply(request, bench.panel());
    case Route::state: {
      auto query = parse_state_query(request.target());
      if (auto* error = std::get_if<ApiError>(&query)) return error_reply(request, *error);
      return json_reply(request, bench.state(std::get<StateQuery>(query)));
    }
    case Route::variables:
      return json_reply(request, variables_table());
    case Route::set: {
      // All or nothing: one bad entry fails the parse, and then no variable has been set.
      auto changes = parse_set(request.body(), [&](ID32 token) { return bench.is_variable(token); });
      if (auto* error = std::get_if<ApiError>(&changes)) return error_reply(request, *error);
      bench.set(std::get<std::vector<VariableChange>>(changes), now);
      ordered_json set = ordered_json::object();
      for (const VariableChange& change : std::get<std::vector<VariableChange>>(changes)) {
        // Keyed by the decimal token even when the client wrote a name or hex. Two keys for one
        // variable collapse into the later one: {"0x232": 1, "562": 2} is answered with 562 at 2.
        set[std::to_string(change.token)] = change.value;
      }
      return json_reply(request, {{"set", set}});
    }
    case Route::mouse: {
      auto command = parse_mouse(request.body(), is_gauge);
      if (auto* error = std::get_if<ApiError>(&command)) return error_reply(request, *error);
      return result_reply(request, bench.mouse(std::get<MouseCommand>(command), 0, now));
    }
    case Route::gauge_restart:
      return result_reply(request, bench.restart(match.name));
    case Route::gauge_explain: {
      auto element = parse_explain_query(request.target());
      if (auto* error = std::get_if<ApiError>(&element)) return error_reply(request, *error);
      return result_reply(request, bench.explain(match.name, std::get<std::optional<int>>(element)));
    }
    case Route::gauge_png: {
      auto size = parse_picture_size(request.target());
      if (auto* error = std::get_if<ApiError>(&size)) return error_reply(request, *error);
      // Without width and height in the query the size is an empty optional, which is passed on as
      // such.
      auto png = bench.png(match.name, std::get<std::optional<PictureSize>>(size));
      if (auto* error = std::get_if<ApiError>(&png)) return error_reply(request, *error);
      const auto& bytes = std::get<std::vector<std::uint8_t>>(png);
      // Built from iterators, not from a C string, because a PNG holds zero bytes that would cut
      // it short.
      return reply(request, http::status::ok, "image/png", std::string(bytes.begin(), bytes.end()));
    }
    case Route::replay_state:
      return json_reply(request, bench.replay_state());
    case Route::replay_control: {
      auto control = parse_replay_control(request.body());
      if (auto* error = std::get_if<ApiError>(&control)) return error_reply(request, *error);
      return result_reply(request, bench.control_replay(std::get<ReplayControl>(control), now));
    }
    case Route::replay_map: {
      auto upload = parse_map_upload(request.body());
      if (auto* error = std::get_if<ApiError>(&upload)) return error_reply(request, *error);
      const MapUpload& map = std::get<MapUpload>(upload);
      // A null text is the request to drop the map, distinct from an empty string, which goes on
      // to read_column_map.
      if (!map.text) {
        bench.set_flight_map(std::nullopt);
        return json_reply(request, {{"map", nullptr}});
      }
      try {
        std::istringstream in(*map.text);
        // The text is read before set_flight_map is called, so a map that fails to parse leaves
        // the one in force alone.
        bench.set_flight_map(read_column_map(in, map.name));
      } catch (const HostError& e) {
        return error_reply(request, {400, e.what(), ""});
      }
      return json_reply(request, {{"map", map.name}});
    }
    case Route::replay_open:
      // Its body never comes here: the server spools it to a file.
      return error_reply(request, {500, "the upload went astray", ""});
    case Route::recorder_state:
      return json_reply(request, bench.recorder_state(now));
    case Route::recorder_start:
      return json_reply(request, bench.start_recording(now));
    case Route::recorder_stop:
      return json_reply(request, bench.stop_recording(now));
    case Route::recording: {
      // A HEAD takes nothing away: the stop still keeps the recording.
      auto text = bench.recording(request.method() != http::verb::head);
      if (auto* error = std::get_if<ApiError>(&text)) return error_reply(request, *error);
      Response response = reply(request, http::status::ok, "text/csv; charset=utf-8", std::get<std::string>(text));
      response.set(http::field::content_disposition, "attachment; filename=\"recording.csv\"");
      return response;
    }
    case Route::live:
      // Reached by a plain GET without the WebSocket handshake; 426 tells the client to upgrade.
      return error_reply(request, {426, "/api/live is a WebSocket", ""});
    case Route::layout_state:
      return json_reply(request, layout.view());
    case Route::layout_text: {
      Response response = reply(request, http::status::ok, "text/plain; charset=utf-8", layout.text());
      response.set(http::field::content_disposition, "attachment; filename=\"panel.cfg\"");
      return response;
    }
    case Route::layout_picture: {
      auto png = bench.window_png();
      if (auto* error = std::get_if<ApiError>(&png)) return error_reply(request, *error);
      const auto& bytes = std::get<std::vector<std::uint8_t>>(png);
      return reply(request, http::status::ok, "image/png", std::string(bytes.begin(), bytes.end()));
    }
    case Route::layout_edit: {
      auto edit = parse_layout_edit(request.body());
      if (auto* error = std::get_if<ApiError>(&edit)) return error_reply(request, *error);
      return layout_reply(request, layout, layout.edit(std::get<LayoutEdit>(edit)));
    }
    case Route::layout_undo:
    case Route::layout_redo:
    case Route::layout_reload:
    case Route::layout_save: {
      // These four share one body format; the flag tells the parser whether the step is a save.
      auto step = parse_layout_step(request.body(), match.route == Route::layout_save);
      if (auto* error = std::get_if<ApiError>(&step)) return error_reply(request, *error);
      const LayoutStep& asked = std::get<LayoutStep>(step);
      if (match.route == Route::layout_save) return layout_reply(request, layout, layout.save(asked));
      if (match.route == Route::layout_undo) return layout_reply(request, layout, layout.undo(asked));
      if (match.route == Route::layout_redo) return layout_reply(request, layout, layout.redo(asked));
      return layout_reply(request, layout, layout.reload(asked));
    }
  }
  // Each case above returns, so this is met only by a route value that has no case, such as one
  // newly added to the enum.
  return error_reply(request, {404, "no such path", ""});
}

// The flight is read from the spool file, while the client's name for it is passed along beside
// that path and does not choose which file is opened.
Response answer_upload(Workbench& bench, const RequestHeader& request, const std::filesystem::path& spool) {
  std::string name = upload_name(request.target());
  try {
    // The handlers are tried in order, so the one for FlightError must stand ahead of the one for
    // std::exception. The first means the client's data is at fault (400), the second that the
    // host failed (500).
    bench.open_flight(utf8_from_path(spool), name, true, Clock::now());
  } catch (const FlightError& e) {
    return error_reply(request, {400, e.what(), ""});
  } catch (const std::exception& e) {
    std::error_code ignored;
    // The error_code form does not throw, so a failed removal cannot displace the reply about the
    // real error.
    std::filesystem::remove(spool, ignored);
    return error_reply(request, {500, std::string("cannot open the upload: ") + e.what(), ""});
  }
  return json_reply(request, bench.replay_state());
}

}  // namespace gaugehost::serve
