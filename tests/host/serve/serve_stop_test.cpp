// The whole server in this process, stopped by its signal while requests are
// under way: a header half sent, an upload half sent (which holds the one
// upload slot) and a page's WebSocket. Their handlers go before the server
// they refer to, serve returns, and the private folder is gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <boost/asio.hpp>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <regex>
#include <streambuf>
#include <thread>

#include "host/serve/server.h"
#include "tests/host/serve/served_gauges.h"
#include "tests/support/test_support.h"

namespace gaugehost::serve::serve_stop_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

// What serve prints, read from another thread.
class Watched : public std::streambuf {
 public:
  std::string wait_for_line(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return text_.find('\n') != std::string::npos; });
    return text_.substr(0, text_.find('\n'));
  }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += static_cast<char>(c);
    changed_.notify_all();
    return c;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

void send(tcp::socket& socket, const std::string& bytes) { boost::asio::write(socket, boost::asio::buffer(bytes)); }

TEST(Serve, StopsOnItsSignalWithRequestsUnderWay) {
  testsupport::TempDir dir;
  copy_served_gauges(dir.path() / "gauges");
  fs::create_directories(dir.path() / "tmp");
  const char* old_tmp = std::getenv("TMPDIR");
  std::string kept_tmp = old_tmp ? old_tmp : "";
  setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);

  ServeOptions options;
  options.workbench.directory = (dir.path() / "gauges").string();
  options.port = 0;
  Watched watched;
  std::ostream out(&watched);
  std::thread server([&] { serve(options, out); });
  std::string line = watched.wait_for_line(120s);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(line, match, std::regex(R"(^serving http://127\.0\.0\.1:(\d+)/$)"))) << line;
  auto port = static_cast<unsigned short>(std::stoi(match[1]));
  fs::path private_folder;
  for (const auto& entry : fs::directory_iterator(dir.path() / "tmp")) private_folder = entry.path();
  EXPECT_TRUE(fs::is_directory(private_folder));

  boost::asio::io_context io;
  tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), port);
  tcp::socket half(io), upload(io), page(io);
  half.connect(at);
  send(half, "GET /api/state HTTP/1.1\r\nHo");
  upload.connect(at);
  send(upload,
       "POST /api/replay/open?name=a.csv HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: text/csv\r\nContent-Length: 1000000\r\n\r\ntime,altitude\n0,1\n");
  page.connect(at);
  send(page, "GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n");
  std::array<char, 64> answer{};
  EXPECT_GT(page.read_some(boost::asio::buffer(answer)), 0u) << "the page's upgrade answered";
  // The upload's first bytes reach its spool.
  fs::path spool = private_folder / "flights" / "flight-1.csv";
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       !(fs::exists(spool) && fs::file_size(spool) > 0) && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(fs::exists(spool) && fs::file_size(spool) > 0) << "the upload is under way";

  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  server.join();
  EXPECT_FALSE(fs::exists(private_folder)) << "the upload's spool and the module copies went with it";
  // Every connection was closed by the server.
  for (tcp::socket* socket : {&half, &upload, &page}) {
    boost::system::error_code error;
    std::array<char, 4096> rest{};
    while (!error) socket->read_some(boost::asio::buffer(rest), error);
    // A reset when the server closed with bytes of the upload still unread.
    EXPECT_TRUE(error == boost::asio::error::eof || error == boost::asio::error::connection_reset) << error.message();
  }
  if (old_tmp) setenv("TMPDIR", kept_tmp.c_str(), 1);
  else unsetenv("TMPDIR");
}

}  // namespace
}  // namespace gaugehost::serve::serve_stop_test
