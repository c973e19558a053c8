// The server's HTTP connections: each request's header through the gate,
// then its body to memory or, for a flight upload, to a file; the answer;
// and the hand-over of a WebSocket upgrade to a page.
#include <iterator>
#include <optional>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "host/base/files.h"
#include "host/replay/flight_file.h"
#include "host/serve/connections.h"

namespace gaugehost::serve::connection {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// Whether a request's target is the flight upload, whose body goes to a file.
bool upload_target(std::string_view target) { return target.substr(0, target.find('?')) == "/api/replay/open"; }

// One connection's life as a chain of callbacks: read() takes a header, on_header() picks the
// body's parser, on_read() or on_upload() gets the answer, and write() sends it and goes back to
// read() or closes. Each pending operation holds a shared_ptr to the session, so nobody else has
// to keep it; when a handler returns without starting another, the session is destroyed.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Slot slot, Server& server)
      : stream_(std::move(socket)), slot_(std::move(slot)), server_(server) {}
  // Covers the ways out between take_upload() and on_upload(), such as a spool file that cannot be
  // opened; on_upload() clears the flag so that the upload is not given back twice.
  ~HttpSession() {
    if (holds_upload_) server_.upload_done();
  }

  // The header first: an upload's body goes to a file, every other body to memory.
  void read() {
    // A Beast parser serves one message only, so each request gets a new one; buffer_ stays, as it
    // may already hold bytes of the body or of the next request.
    header_.emplace();
    header_->header_limit(kHeaderLimit);
    // No limit on the declared length yet: the gate answers first (401 before 413).
    header_->body_limit(boost::none);
    stream_.expires_after(kRequestTimeout);
    http::async_read_header(stream_, buffer_, *header_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->on_header(error);
    });
  }

 private:
  // Whether a failed read ends the connection quietly; else it is answered once.
  bool quiet(beast::error_code error) const {
    return error == http::error::end_of_stream || error == beast::error::timeout ||
           error == asio::error::operation_aborted || error == asio::error::connection_reset ||
           error == asio::error::eof;
  }

  void refuse(beast::error_code error, std::uint64_t limit) {
    // There may be no whole header to answer, so the reply is made from a default ReplyTo.
    ReplyTo bare;
    ApiError refusal = error == http::error::body_limit
                           ? ApiError{413, "the body is over " + std::to_string(limit) + " bytes", ""}
                           : ApiError{400, "malformed HTTP request", ""};
    write(error_reply(bare, refusal), true);
  }

  void on_header(beast::error_code error) {
    if (server_.stopped()) return;
    if (quiet(error)) return close();
    if (error) return refuse(error, kBodyLimit);  // a malformed header
    const RequestHeader& header = header_->get();
    // A chunked body declares no length, so it counts as a body even if it turns out empty.
    bool has_body = header_->chunked() || header_->content_length().value_or(0) > 0;
    GateVerdict verdict = server_.gate(header, has_body);
    // The body has not been read; on an open connection its bytes would be taken for the next
    // request, hence the close.
    if (auto* refusal = std::get_if<ApiError>(&verdict)) return write(error_reply(header, *refusal), true);
    if (auto* redirect = std::get_if<GateRedirect>(&verdict)) {
      Response response = reply(header, http::status::see_other, "text/plain; charset=utf-8", "");
      response.set(http::field::location, redirect->location);
      response.set(http::field::set_cookie, redirect->set_cookie);
      return write(std::move(response), has_body || !header.keep_alive());
    }
    bool upload = header.method() == http::verb::post && upload_target(header.target());
    std::uint64_t limit = upload ? kFlightLimit : kBodyLimit;
    // Catches a declared length before the body is awaited; a chunked body is stopped by the
    // parser's own body_limit while it is read.
    if (header_->content_length() && *header_->content_length() > limit) return refuse(http::error::body_limit, limit);
    if (upload) {
      if (!server_.take_upload()) {
        return write(error_reply(header, {409, "another flight is being uploaded", ""}), true);
      }
      holds_upload_ = true;
      return read_upload();
    }
    // The new parser takes over the header already parsed and reads on from the body. header_ is
    // moved from here on, so `header` above must no longer be used.
    body_.emplace(std::move(*header_));
    body_->body_limit(kBodyLimit);
    http::async_read(stream_, buffer_, *body_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
  }

  void read_upload() {
    beast::error_code error;
    try {
      spool_ = server_.spool_path();
    } catch (const std::exception& e) {
      return write(error_reply(header_->get(), {500, e.what(), ""}), true);
    }
    upload_.emplace(std::move(*header_));
    upload_->body_limit(kFlightLimit);
    upload_->get().body().open(utf8_from_path(spool_).c_str(), beast::file_mode::write, error);
    if (error) return write(error_reply(upload_->get(), {500, "cannot spool the upload: " + error.message(), ""}), true);
    stream_.expires_after(kUploadTimeout);
    http::async_read(stream_, buffer_, *upload_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_upload(error); });
  }

  void on_upload(beast::error_code error) {
    // Closed before anything else opens or removes the file, which Windows may refuse while it is
    // open.
    upload_->get().body().close();
    holds_upload_ = false;
    server_.upload_done();
    if (error || server_.stopped()) {
      std::error_code ignored;
      std::filesystem::remove(spool_, ignored);
      if (server_.stopped() || quiet(error)) return close();
      return refuse(error, kFlightLimit);
    }
    // Copied, because the reply still needs the header after the parser that owns it is gone.
    RequestHeader header(upload_->get().base());
    upload_.reset();
    Response response;
    try {
      response = server_.answer_upload(header, spool_);
    } catch (const std::exception& e) {
      response = error_reply(header, {500, std::string("internal error: ") + e.what(), ""});
    }
    write(std::move(response), !header.keep_alive());
  }

  void on_read(beast::error_code error) {
    if (server_.stopped()) return;
    if (quiet(error)) return close();
    if (error) return refuse(error, kBodyLimit);
    Request request = body_->release();
    // Only an upgrade whose route is the live one leaves HTTP; an upgrade elsewhere is answered
    // like a plain request.
    if (websocket::is_upgrade(request)) {
      auto routed = route_request(request.method_string(), request.target(), [](std::string_view) { return false; });
      if (auto* match = std::get_if<RouteMatch>(&routed); match && match->route == Route::live) {
        stream_.expires_never();
        // Socket and slot move to the page. No operation is pending on this session any more, so
        // it ends once this handler is done.
        return open_page(stream_.release_socket(), std::move(slot_), server_, std::move(request));
      }
    }
    Response response;
    try {
      response = server_.answer(request);
    } catch (const std::exception& e) {
      response = error_reply(request, {500, std::string("internal error: ") + e.what(), ""});
    }
    write(std::move(response), !request.keep_alive());
  }

  void write(Response response, bool close_after) {
    // async_write() keeps only a reference to the message, so the handler's shared_ptr has to hold
    // it until the write is over.
    auto held = std::make_shared<Response>(std::move(response));
    // Tells the client of the close and makes the handler below carry it out; without close_after
    // the response's own setting decides.
    if (close_after) held->keep_alive(false);
    stream_.expires_after(kRequestTimeout);
    http::async_write(stream_, *held, [self = shared_from_this(), held](beast::error_code error, std::size_t) {
      if (error || !held->keep_alive()) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  Slot slot_;
  Server& server_;
  bool holds_upload_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> header_;
  std::optional<http::request_parser<http::string_body>> body_;
  std::optional<http::request_parser<http::file_body>> upload_;
  std::filesystem::path spool_;
};

}  // namespace

void start_http_session(tcp::socket&& socket, Slot slot, Server& server) {
  // shared_from_this() in read() needs an owning shared_ptr, so this call cannot move into the
  // constructor.
  std::make_shared<HttpSession>(std::move(socket), std::move(slot), server)->read();
}

// The GateRequest is made of views into `header`, so it is good only while the header is.
GateVerdict Server::gate(const RequestHeader& header, bool has_body) const {
  auto field = [&](const auto& name) -> std::optional<std::string_view> {
    auto found = header.find(name);
    if (found == header.end()) return std::nullopt;
    return std::string_view(found->value());
  };
  GateRequest request;
  request.method = header.method_string();
  request.target = header.target();
  request.host = field(http::field::host).value_or("");
  request.origin = field(http::field::origin);
  request.content_type = field(http::field::content_type);
  request.authorization = field(http::field::authorization).value_or("");
  request.cookie = field(http::field::cookie).value_or("");
  request.fetch_site = field("Sec-Fetch-Site");
  request.upgrade = websocket::is_upgrade(header);
  request.has_body = has_body;
  for (std::string_view name : kGateHeaders) {
    auto [first, last] = header.equal_range(name);
    // True for two or more fields of that name: with Cookie sent twice, next(first) is not yet
    // `last`, and `repeated` becomes "Cookie". The search stops at the first such name in
    // kGateHeaders' order, as one is enough to refuse the request.
    if (first != last && std::next(first) != last) {
      request.repeated = name;
      break;
    }
  }
  return check_gate(rules_, request);
}

}  // namespace gaugehost::serve::connection
