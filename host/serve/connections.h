// What the server's three parts share, and nothing outside serve/ includes:
// the server (server.cpp: listening, the frame and watch timers,
// stopping), its HTTP connections (http_session.cpp: the gate, bodies,
// uploads, replies) and its pages' WebSockets (live_session.cpp). Only the
// two session sources compile Beast's HTTP and WebSocket machinery, each
// its own, so that a change to one rebuilds one.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/serve/answers.h"
#include "host/serve/gate.h"
#include "host/serve/server.h"

namespace gaugehost::serve::connection {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One of the server's open connections, held by the session that has it (and
// handed on when an HTTP connection becomes a page's WebSocket).
class Slot {
 public:
  Slot() = default;
  explicit Slot(std::size_t& open) : open_(&open) { ++open; }
  Slot(Slot&& other) noexcept : open_(std::exchange(other.open_, nullptr)) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (open_) --*open_;
  }

 private:
  std::size_t* open_ = nullptr;
};

// Which of an error's texts survive into the log: one line, and each only
// once in a row, for a handler that fails every frame.
void log_failure(const char* where, const std::exception& error);

// A page's live connection, as the server sees it.
class Page {
 public:
  virtual ~Page() = default;
  virtual void send(std::shared_ptr<const std::string> message) = 0;
  virtual void close() = 0;
  virtual Holder id() const = 0;
};

class Server {
 public:
  Server(asio::io_context& loop, Workbench& bench, LayoutEditor& layout, const ServeOptions& options)
      : loop_(loop),
        bench_(bench),
        layout_(layout),
        options_(options),
        acceptor_(loop),
        frame_timer_(loop),
        watch_timer_(loop),
        accept_timer_(loop) {}

  tcp::endpoint listen();
  void start();
  void stop();
  bool stopped() const { return stopped_; }

  // The one gate every request passes, on its header alone.
  GateVerdict gate(const RequestHeader& header, bool has_body) const;
  void set_rules(GateRules rules) { rules_ = std::move(rules); }

  Response answer(const Request& request);
  // One upload at a time: the first holds this until its flight opened or failed.
  bool take_upload() { return !std::exchange(uploading_, true); }
  void upload_done() { uploading_ = false; }
  Response answer_upload(const RequestHeader& request, const std::filesystem::path& spool);
  std::filesystem::path spool_path() { return bench_.spool_path(); }

  // Pages.
  Holder next_page_id() { return ++pages_opened_; }
  std::shared_ptr<const std::string> snapshot();
  void page_opened(const std::shared_ptr<Page>& page) { pages_.insert(page); }
  void page_closed(const std::shared_ptr<Page>& page);
  std::string live_reply(std::string_view message, Holder holder);

 private:
  void run_frame();
  void frame_work_done();
  void send_news();
  void accept();
  void turn_away(tcp::socket& socket);
  void schedule_frame();
  void schedule_watch();

  asio::io_context& loop_;
  Workbench& bench_;
  LayoutEditor& layout_;
  const ServeOptions& options_;
  tcp::acceptor acceptor_;
  asio::steady_timer frame_timer_;
  asio::steady_timer watch_timer_;
  asio::steady_timer accept_timer_;
  GateRules rules_;
  std::size_t open_connections_ = 0;
  bool uploading_ = false;
  std::chrono::steady_clock::time_point next_frame_;
  std::set<std::shared_ptr<Page>> pages_;
  Holder pages_opened_ = 0;
  bool stopped_ = false;
};

// An accepted connection's HTTP session, reading its first request.
void start_http_session(tcp::socket&& socket, Slot slot, Server& server);

// A page's WebSocket, from the upgrade request its HTTP session read.
void open_page(tcp::socket&& socket, Slot slot, Server& server, Request request);

}  // namespace gaugehost::serve::connection
