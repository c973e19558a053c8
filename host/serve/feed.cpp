/*
 * Turns a UDP datagram's text into checked variable changes and keeps the counts and values each
 * feed reports. parse_datagram chooses between the JSON form, read by parse_set, and the pair
 * form; either gives the full list or one error, so FeedBoard::receive touches its maps only once
 * the whole datagram has passed. Accepted values go both to the feed's own map, which state()
 * shows, and to pending_, which all feeds share and take_pending empties. The board takes no lock
 * and reads no clock: calls must not overlap, and the caller passes the time.
 */
#include "host/serve/feed.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "host/replay/flight_header.h"
#include "host/replay/flight_lines.h"

namespace gaugehost::serve {
namespace {

ApiError datagram_refused(std::string message) { return {400, std::move(message), ""}; }

bool separates_pairs(char c) { return c == ',' || c == ';' || c == '\t' || c == ' ' || c == '\r' || c == '\n'; }
// Space and tab also separate pairs, so parse_pairs looks past them for '=' before it decides.
// Line ends do not count here: a name and its '=' must stand on one line.
bool blank_in_pair(char c) { return c == ' ' || c == '\t'; }

// At most 40 characters of the sender's text, quoted; the datagram is
// printable ASCII by then.
std::string sender_text(std::string_view text) {
  return "'" + std::string(text.substr(0, 40)) + (text.size() > 40 ? "...'" : "'");
}

// Duplicates stay in the list in the order sent: "a=1,a=2" gives two changes, and the later one
// wins when receive stores them by token.
std::variant<std::vector<VariableChange>, ApiError> parse_pairs(std::string_view text,
                                                                const std::function<bool(ID32)>& is_variable) {
  std::vector<VariableChange> changes;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && separates_pairs(text[i])) ++i;
    if (i == text.size()) break;
    std::size_t start = i;
    while (i < text.size() && text[i] != '=' && !separates_pairs(text[i])) ++i;
    std::string_view name = text.substr(start, i - start);
    std::size_t j = i;
    while (j < text.size() && blank_in_pair(text[j])) ++j;
    // `j` looks ahead over blanks while `i` still marks the name's end: "altitude = 5" passes,
    // "altitude 5" stops at the '5' and is refused.
    if (j == text.size() || text[j] != '=') return datagram_refused(sender_text(name) + " is half a pair: write NAME=VALUE");
    if (name.empty()) return datagram_refused("'=' without a name before it: write NAME=VALUE");
    i = j + 1;
    while (i < text.size() && blank_in_pair(text[i])) ++i;
    // A value runs to the next separator, and '=' does not end it: in "a= b=2" the value text is
    // "b=2", not empty.
    std::size_t value_start = i;
    while (i < text.size() && !separates_pairs(text[i])) ++i;
    std::string_view value_text = text.substr(value_start, i - value_start);
    if (value_text.empty()) return datagram_refused(sender_text(name) + " has no value: write NAME=VALUE");
    std::variant<ID32, std::string> named = flight_text::variable_named(name);
    if (auto* what = std::get_if<std::string>(&named)) return datagram_refused(*what);
    double number = 0;
    std::optional<double> value;
    switch (flight_text::parse_decimal(value_text, number)) {
      case flight_text::NumberFault::none:
        value = number;
        break;
      case flight_text::NumberFault::out_of_range:
        return datagram_refused("the value of " + sender_text(name) + " is out of range");
      case flight_text::NumberFault::malformed:
        return datagram_refused("the value of " + sender_text(name) + ", " + sender_text(value_text) + ", is not a decimal number");
    }
    auto change = checked_change(name, std::get<ID32>(named), value, is_variable);
    if (auto* error = std::get_if<ApiError>(&change)) return *error;
    changes.push_back(std::get<VariableChange>(change));
  }
  // An empty datagram, or one of separators alone, is refused and not counted as taken.
  if (changes.empty()) return datagram_refused("no NAME=VALUE pairs");
  return changes;
}

}  // namespace

std::variant<FeedAddress, std::string> parse_feed_address(std::string_view text) {
  constexpr std::string_view kScheme = "udp://";
  if (!text.starts_with(kScheme)) return std::string("write it as udp://ADDRESS:PORT, such as udp://127.0.0.1:49000");
  std::string_view rest = text.substr(kScheme.size());
  std::string_view host;
  std::string_view port;
  if (rest.starts_with("[")) {
    std::size_t close = rest.find(']');
    // The npos test must come first, since npos + 1 wraps to 0; the size test then guards the read
    // of rest[close + 1]. For "[::1]:49000" `close` is 4, the host "::1" and the port starts at 6.
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return std::string("an IPv6 address goes in brackets before the port: udp://[::1]:49000");
    }
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::string("no port: udp://ADDRESS:PORT");
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    // The split was at the last colon, so a bare "::1:49000" leaves "::1" as host, and the colon
    // in it shows the missing brackets.
    if (host.find(':') != std::string_view::npos) {
      return std::string("an IPv6 address goes in brackets before the port: udp://[::1]:49000");
    }
  }
  unsigned value = 0;
  auto [end, fault] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is no digit, so `end` must reach the text's end
  // or "80x" would pass as 80. The range is checked before the cast to 16 bits, which would turn
  // 65536 into 0.
  if (port.empty() || fault != std::errc() || end != port.data() + port.size() || value > 65535) {
    return std::string("the port must be a number from 0 to 65535");
  }
  FeedAddress address;
  address.host = host.empty() || host == "localhost" ? "127.0.0.1" : std::string(host);
  address.port = static_cast<std::uint16_t>(value);
  return address;
}

std::string feed_address_text(const std::string& host, std::uint16_t port) {
  bool v6 = host.find(':') != std::string::npos;
  return "udp://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::variant<std::vector<VariableChange>, ApiError> parse_datagram(std::string_view datagram,
                                                                   const std::function<bool(ID32)>& is_variable) {
  for (std::size_t i = 0; i < datagram.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and reported wrongly without this
    // cast.
    auto byte = static_cast<unsigned char>(datagram[i]);
    if ((byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte >= 0x7F) {
      char what[64];
      std::snprintf(what, sizeof what, "not text: byte 0x%02X at %zu", byte, i);
      return datagram_refused(what);
    }
  }
  std::size_t first = 0;
  while (first < datagram.size() && separates_pairs(datagram[first])) ++first;
  if (first < datagram.size() && datagram[first] == '{') return parse_set(datagram, is_variable);
  return parse_pairs(datagram, is_variable);
}

std::size_t FeedBoard::add(std::string address) {
  feeds_.push_back({});
  feeds_.back().address = std::move(address);
  changed_ = true;
  return feeds_.size() - 1;
}

// Leaves the values and pending_ alone, but sets `last`: a refused datagram still shows that the
// feed is sending.
void FeedBoard::refuse(Feed& feed, std::string error, Clock::time_point now) {
  ++feed.rejected;
  feed.last_error = std::move(error);
  feed.last = now;
  changed_ = true;
}

void FeedBoard::receive(std::size_t index, std::string_view datagram, const std::function<bool(ID32)>& is_variable,
                        Clock::time_point now) {
  // at() throws on an unknown index before anything has changed.
  Feed& feed = feeds_.at(index);
  auto parsed = parse_datagram(datagram, is_variable);
  if (auto* error = std::get_if<ApiError>(&parsed)) return refuse(feed, error->message, now);
  for (const VariableChange& change : std::get<std::vector<VariableChange>>(parsed)) {
    // Tokens the panel has: both maps stay as small as its variables.
    feed.values[change.token] = change.value;
    pending_[change.token] = change.value;
  }
  ++feed.taken;
  feed.last = now;
  changed_ = true;
}

void FeedBoard::receive_oversized(std::size_t index, std::size_t bytes, Clock::time_point now) {
  refuse(feeds_.at(index),
         "a datagram of " + std::to_string(bytes) + " bytes; at most " + std::to_string(kMostDatagramBytes),
         now);
}

// Neither `last` nor `last_error` moves, so an unaccepted sender cannot make a silent feed look
// fresh.
void FeedBoard::drop(std::size_t index) {
  ++feeds_.at(index).dropped;
  changed_ = true;
}

// Changes come in token order, not in order of arrival, and a second call gives none until a feed
// takes more.
std::vector<VariableChange> FeedBoard::take_pending() {
  std::vector<VariableChange> changes;
  for (const auto& [token, value] : pending_) changes.push_back({token, value});
  pending_.clear();
  return changes;
}

nlohmann::ordered_json FeedBoard::state(Clock::time_point now, bool applied) const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Feed& feed : feeds_) {
    nlohmann::ordered_json entry;
    entry["address"] = feed.address;
    entry["taken"] = feed.taken;
    entry["rejected"] = feed.rejected;
    entry["dropped"] = feed.dropped;
    entry["last_error"] = feed.last_error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(feed.last_error);
    std::optional<double> since;
    if (feed.last) since = std::chrono::duration<double>(now - *feed.last).count();
    entry["seconds_since_last"] = since ? nlohmann::ordered_json(*since) : nlohmann::ordered_json(nullptr);
    // A feed that has received nothing yet is stale too; at exactly kFeedStaleSeconds it is still
    // fresh.
    entry["stale"] = !since || *since > kFeedStaleSeconds;
    entry["stale_after"] = kFeedStaleSeconds;
    entry["applied"] = applied;
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    // Keys are decimal tokens however the sender wrote them: 0x148 appears as "328".
    for (const auto& [token, value] : feed.values) values[std::to_string(token)] = value;
    entry["variables"] = values;
    list.push_back(entry);
  }
  return list;
}

}  // namespace gaugehost::serve
