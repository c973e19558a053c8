// The workbench's HTTP answers: a checked request turned into the served
// panel's command and its reply. The server (server.cpp) owns the sockets and
// the loop; this owns what each route says.
#pragma once

#include <filesystem>
#include <string>

#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "host/serve/api.h"
#include "host/serve/layout_api.h"
#include "host/serve/server.h"
#include "host/serve/workbench.h"

namespace gaugehost::serve {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;
// A request whose body is elsewhere (a spooled upload) or not read.
using RequestHeader = boost::beast::http::request<boost::beast::http::empty_body>;

// An upload of a flight may take this long to arrive.
inline constexpr std::chrono::seconds kUploadTimeout{300};

// How a reply answers its request: HTTP version, keep-alive, HEAD.
struct ReplyTo {
  unsigned version = 11;
  bool keep_alive = false;
  bool head = false;
  template <class Message>
  ReplyTo(const Message& request)  // NOLINT: every request converts
      : version(request.version()),
        keep_alive(request.keep_alive()),
        head(request.method() == boost::beast::http::verb::head) {}
  ReplyTo() = default;
};

// A JSON text as every reply and message writes it: bytes that are not UTF-8
// (a module's file name, say) become U+FFFD instead of failing.
template <class Json>
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Response reply(const ReplyTo& request, boost::beast::http::status status, std::string content_type, std::string body);
Response json_reply(const ReplyTo& request, const nlohmann::ordered_json& body);
Response error_reply(const ReplyTo& request, const ApiError& error);

const Asset* asset_at(std::string_view path);

// The answer to an authorized request on any route but the WebSocket and
// the upload. What it changes the next frame shows; what it reads of the
// gauges includes every change made before it.
Response answer_request(Workbench& bench, LayoutEditor& layout, const Request& request);

// The answer to POST /api/replay/open once its body lies whole in `spool`:
// the flight opens, or a 400 with its one-line error (the spool then removed).
Response answer_upload(Workbench& bench, const RequestHeader& request, const std::filesystem::path& spool);

}  // namespace gaugehost::serve
