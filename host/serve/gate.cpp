/*
 * Decides whether a request passes, is redirected or is refused with a status. check_gate() runs
 * its tests in a fixed order and the first to fail gives the answer: repeated headers, host,
 * requests from other sites, token, then the body's type. It keeps no state between requests; what
 * it compares with comes from the rules that gate_rules() builds from the bind address, the port
 * and the extra names. A token is drawn from the system's random source or read from the first
 * line of a file, and may be offered by cookie, header or query, each compared by same_token().
 */
#include "host/serve/gate.h"

#include <array>
#include <cstdlib>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/base/text.h"

#if defined(_WIN32)
// clang-format off: bcrypt.h needs windows.h first
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#else
#include <sys/random.h>
#endif

namespace gaugehost::serve {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether "HOST[:PORT]" names one of the rules' hosts with the bound port.
bool allowed_authority(const GateRules& rules, std::string_view authority) {
  std::string_view name = authority;
  std::optional<std::string_view> port;
  // Brackets are handled first because an IPv6 address has colons of its own; the name keeps its
  // brackets, as gate_rules() stores it.
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    name = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    name = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // The port is compared as text, and a missing one stands for 80, HTTP's default. With port 8080,
  // "localhost:8080" passes, while "localhost", "localhost:" and "localhost:08080" do not.
  if (port ? *port != std::to_string(rules.port) : rules.port != 80) return false;
  for (const std::string& host : rules.hosts) {
    if (same_text_ignoring_case(host, name)) return true;
  }
  return false;
}

// The server's own origin: "http://" and an allowed authority.
bool own_origin(const GateRules& rules, std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  // An https origin fails here, and so does the "null" a browser sends for a page without an
  // origin of its own.
  if (origin.size() < kScheme.size() || !same_text_ignoring_case(origin.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  std::string_view authority = origin.substr(kScheme.size());
  if (authority.empty() || authority.find_first_of("/?#@") != std::string_view::npos) return false;
  return allowed_authority(rules, authority);
}

// The media type of a Content-Type value, lower case, its parameters dropped.
std::string media_type(std::string_view content_type) {
  return lowered(trimmed(content_type.substr(0, content_type.find(';'))));
}

enum class BodyKind { json, flight, none, unknown };

BodyKind body_kind(std::string_view method, std::string_view target) {
  auto routed = route_request(method, target, [](std::string_view) { return false; });
  const RouteMatch* match = std::get_if<RouteMatch>(&routed);
  // A request that no route matches is not judged by its body, so it gets no 415 for a route that
  // does not exist.
  if (!match) return BodyKind::unknown;
  switch (match->route) {
    case Route::set:
    case Route::mouse:
    case Route::replay_control:
    case Route::replay_map:
    case Route::layout_edit:
    case Route::layout_undo:
    case Route::layout_redo:
    case Route::layout_reload:
    case Route::layout_save:
      return BodyKind::json;
    case Route::replay_open:
      return BodyKind::flight;
    case Route::recorder_start:
    case Route::recorder_stop:
    case Route::gauge_restart:
      return BodyKind::none;
    default:
      // A POST route not named above takes JSON until it says otherwise.
      return BodyKind::json;
  }
}

// An HTML form cannot send the types asked for on JSON and flight routes, and a script on another
// site can send them only after a CORS preflight, so this check backs up the one on Origin.
std::optional<ApiError> body_refusal(const GateRequest& request) {
  BodyKind kind = body_kind(request.method, request.target);
  std::string type = request.content_type ? media_type(*request.content_type) : std::string();
  switch (kind) {
    case BodyKind::json:
      if (type == "application/json") return std::nullopt;
      return ApiError{415, "the body must be application/json", ""};
    case BodyKind::flight:
      if (type == "text/csv" || type == "application/octet-stream") return std::nullopt;
      return ApiError{415, "a flight must be sent as text/csv or application/octet-stream", ""};
    case BodyKind::none:
      // No body, or an empty JSON one.
      if (request.content_type ? type == "application/json" : !request.has_body) return std::nullopt;
      return ApiError{415, "a body here must be application/json", ""};
    case BodyKind::unknown:
      break;
  }
  return std::nullopt;
}

// The value of cookie `name` in a Cookie header, if present.
std::optional<std::string_view> cookie_value(std::string_view cookies, std::string_view name) {
  // The first cookie of that name wins. The pair is cut at its first '=', so "a=x=y" gives "x=y"
  // for "a".
  while (!cookies.empty()) {
    std::size_t end = cookies.find(';');
    std::string_view pair = trimmed(cookies.substr(0, end));
    cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
    std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
  }
  return std::nullopt;
}

// A token in a cookie: every character but letters, digits and "-._~" as %XX,
// for a token may hold ';', ',' or '"', which a cookie's value may not.
std::string cookie_encoded(std::string_view token) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : token) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      // The cast matters where char is signed: a byte above 0x7F would shift to a negative index.
      // ';' is 0x3B and becomes "%3B".
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 15];
    }
  }
  return out;
}

std::string cookie_decoded(std::string_view value) { return percent_decoded(value, kLongestToken); }

// `target` without its token parameters, for the redirect after a first visit.
std::string without_token(std::string_view target) {
  std::size_t question = target.find('?');
  std::string out(target.substr(0, question));
  // Only a path of this server: a redirect to "//host/" or "/\\host/" would
  // send the browser to another site.
  if (out.empty() || out[0] != '/' || (out.size() > 1 && (out[1] == '/' || out[1] == '\\'))) return "/";
  if (question == std::string_view::npos) return out;
  std::string_view query = target.substr(question + 1);
  std::string kept;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // "/view?token=abc&zoom=2" becomes "/view?zoom=2", and "/?token=abc" becomes "/". A bare
    // "token" without '=' goes too, while "tokens=1" stays.
    if (pair.empty() || pair.substr(0, pair.find('=')) == "token") continue;
    if (!kept.empty()) kept += '&';
    kept += pair;
  }
  return kept.empty() ? out : out + "?" + kept;
}

}  // namespace

GateRules gate_rules(std::string_view bind, std::uint16_t port, const std::vector<std::string>& allow_hosts,
                     std::optional<std::string> token) {
  GateRules rules;
  rules.port = port;
  rules.token = std::move(token);
  auto add = [&](std::string_view name) {
    std::string host = lowered(name);
    // An IPv6 address gets the brackets it has in a Host header, or allowed_authority() would not
    // match it.
    if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
    rules.hosts.push_back(std::move(host));
  };
  add(bind);
  add("localhost");
  // A wildcard bind also listens on loopback, whose addresses no name can stand for.
  if (bind == "0.0.0.0" || bind == "::") add("127.0.0.1");
  if (bind == "::") add("::1");
  for (const std::string& name : allow_hosts) add(name);
  return rules;
}

GateVerdict check_gate(const GateRules& rules, const GateRequest& request) {
  // Comes first, since the later tests read one value of a header and a second copy could say
  // something different.
  if (!request.repeated.empty()) {
    return ApiError{400, "the header " + std::string(request.repeated) + " is given more than once", ""};
  }
  if (!allowed_authority(rules, request.host)) {
    return ApiError{403, "this server answers only to its own host names (see --allow-host)", ""};
  }
  // An upgrade is a GET by its method, so it is named here to get the Origin check too. A request
  // with no Origin passes, as programs other than browsers usually send none.
  bool changes = request.method == "POST" || request.upgrade;
  if (changes && request.origin && !own_origin(rules, *request.origin)) {
    return ApiError{403, "requests from another site's page are refused", ""};
  }
  // Covers plain GETs too, which often carry no Origin. "same-site" is refused because it ignores
  // the port: a page served from another port of this host counts as the same site.
  if (path_of(request.target).starts_with("/api/") && request.fetch_site &&
      (same_text_ignoring_case(*request.fetch_site, "cross-site") ||
       same_text_ignoring_case(*request.fetch_site, "same-site"))) {
    return ApiError{403, "requests from another site's page are refused", ""};
  }
  // Stands before the redirect, which hands out the cookie, and before the body check, so neither
  // answers a request without the token.
  if (!authorized(rules, request)) return ApiError{401, "this server needs its token", ""};
  bool visit = (request.method == "GET" || request.method == "HEAD") && !request.upgrade &&
               !path_of(request.target).starts_with("/api/");
  // Moves the token out of the browser's address bar into a cookie. The cookie's value comes from
  // the rules, not from the query: a visit admitted by its cookie may carry a wrong token there.
  if (rules.token && visit && query_parameter(request.target, "token")) {
    return GateRedirect{
        without_token(request.target),
        token_cookie_name(rules.port) + "=" + cookie_encoded(*rules.token) + "; Path=/; HttpOnly; SameSite=Strict"};
  }
  if (request.method == "POST") {
    if (auto refusal = body_refusal(request)) return *refusal;
  }
  return GatePass{};
}

// Browsers share cookies between the ports of a host, so without the port in the name two servers
// on one machine would overwrite each other's token.
std::string token_cookie_name(std::uint16_t port) { return "gaugehost_token_" + std::to_string(port); }

bool authorized(const GateRules& rules, const GateRequest& request) {
  if (!rules.token) return true;
  const std::string& token = *rules.token;
  // Every way in is tried, so that the time taken says nothing of which one failed.
  bool found = false;
  if (auto cookie = cookie_value(request.cookie, token_cookie_name(rules.port))) {
    found |= same_token(token, cookie_decoded(*cookie));
  }
  constexpr std::string_view kBearer = "Bearer ";
  if (request.authorization.starts_with(kBearer)) {
    found |= same_token(token, request.authorization.substr(kBearer.size()));
  }
  if (std::optional<std::string> in_query = query_parameter(request.target, "token")) {
    found |= same_token(token, *in_query);
  }
  return found;
}

bool same_token(std::string_view token, std::string_view offered) {
  // Both padded to the longest token: the loop's length is fixed, and a text
  // past it is a mismatch of its own.
  std::array<unsigned char, kLongestToken> a{}, b{};
  for (std::size_t i = 0; i < token.size() && i < a.size(); ++i) a[i] = static_cast<unsigned char>(token[i]);
  for (std::size_t i = 0; i < offered.size() && i < b.size(); ++i) b[i] = static_cast<unsigned char>(offered[i]);
  // Zero padding makes "abc" and "abc" with a zero byte after it look equal, so the lengths count
  // as well. For "abc" against "abcd" the lengths give 1 and the fourth byte adds 0x64: the result
  // is 0x65, no match.
  unsigned difference = static_cast<unsigned>(token.size() != offered.size()) |
                        static_cast<unsigned>(token.size() > kLongestToken) |
                        static_cast<unsigned>(offered.size() > kLongestToken);
  for (std::size_t i = 0; i < kLongestToken; ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

bool valid_token(std::string_view token) {
  if (token.empty() || token.size() > kLongestToken) return false;
  for (char c : token) {
    // Leaves 0x21 to 0x7E. Bytes from 0x80 up are refused whether char is signed (they are
    // negative, so below 0x20) or not. '&', '%' and '#' have a meaning of their own in a URL.
    if (c <= 0x20 || c >= 0x7F || c == '&' || c == '%' || c == '#') return false;
  }
  return true;
}

// Looks at the text alone: it expects a numeric address, and "localhost" gives false.
bool is_loopback(std::string_view address) {
  return address.starts_with("127.") || address == "::1" || address == "0:0:0:0:0:0:0:1";
}

std::string random_token() {
  std::array<unsigned char, kRandomTokenBytes> bytes{};
#if defined(_WIN32)
  if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    throw HostError("cannot draw a random token from the system");
  }
#else
  std::size_t got = 0;
  while (got < bytes.size()) {
    // May fill fewer bytes than asked, so the loop asks for the rest, starting where the last call
    // stopped.
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n <= 0) throw HostError("cannot draw a random token from the system");
    got += static_cast<std::size_t>(n);
  }
#endif
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

std::string read_token_file(const std::string& path) {
  FileRead read = try_read_file(path, 4096);
  if (!read.problem.empty()) throw HostError("--token-file " + path + ": " + read.problem);
  std::string text(read.bytes.begin(), read.bytes.end());
  std::string token = text.substr(0, text.find('\n'));
  // Takes a file with Windows line ends; other trailing blanks stay and make the token invalid.
  if (!token.empty() && token.back() == '\r') token.pop_back();
  // An empty file or a blank first line ends here with an error, not with a server whose token is
  // empty.
  if (!valid_token(token)) {
    throw HostError("--token-file " + path +
                    ": its first line must be the token, 1 to 256 printable characters, "
                    "no spaces, '&', '%' or '#'");
  }
  return token;
}

}  // namespace gaugehost::serve
