// The one gate in front of every route of the workbench (its page, the
// page's files, the API and the WebSocket): the Host a request names, the
// Origin it comes from, the type of its body and the token it carries are
// all checked here, on the request's header alone, before any body is read
// and before any route is answered. Pure functions over header values, so
// that tests and the fuzz target can drive every rule; the server only
// carries out the verdict. Also where a token comes from: an option, a file,
// the environment, or the system's random source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/serve/api.h"

namespace gaugehost::serve {

// A token is 1 to kLongestToken printable ASCII characters without spaces,
// '&', '%' or '#' (it must stand in a URL's query as it is).
inline constexpr std::size_t kLongestToken = 256;
// A random token: this many bytes of the system's random source, in hex.
inline constexpr std::size_t kRandomTokenBytes = 24;
// The variable that may hold the token, off the command line.
inline constexpr const char* kTokenVariable = "GAUGEHOST_TOKEN";

// What the gate admits, fixed once the server listens.
struct GateRules {
  std::vector<std::string> hosts;  // names a Host may give, lower case; IPv6 literals in brackets
  std::uint16_t port = 0;          // the bound port, which a Host must give (may be left out for 80)
  std::optional<std::string> token;
};

// The rules of a server bound to `bind` (an IP address) on `port`: the bound
// address and `localhost` (for a wildcard bind, the loopback addresses it
// covers), and every `--allow-host` name.
GateRules gate_rules(std::string_view bind, std::uint16_t port, const std::vector<std::string>& allow_hosts,
                     std::optional<std::string> token);

// What the gate reads of a request: header values only (absent ones empty,
// but for Origin and Content-Type, whose absence is a rule of its own).
struct GateRequest {
  std::string_view method;
  std::string_view target;  // path and query, as sent
  std::string_view host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> content_type;
  std::string_view authorization;
  std::string_view cookie;
  std::optional<std::string_view> fetch_site;  // Sec-Fetch-Site, which browsers send with every request
  bool upgrade = false;   // a WebSocket upgrade
  bool has_body = false;  // a Content-Length over 0, or chunked
  // The first of kGateHeaders the request gives more than once, if any.
  std::string_view repeated;
};

// The headers the gate reads. Each is read once: a second copy could say
// something else to a proxy or a browser than the first says to the gate.
inline constexpr std::string_view kGateHeaders[] = {"Host",          "Origin", "Sec-Fetch-Site", "Content-Type",
                                                    "Authorization", "Cookie", "Upgrade",        "Connection"};

struct GatePass {};
// A first visit with ?token=: the same URL without it, and the cookie that
// stands for it from now on.
struct GateRedirect {
  std::string location;
  std::string set_cookie;
};
using GateVerdict = std::variant<GatePass, GateRedirect, ApiError>;

// The verdict, in this order: a header of kGateHeaders given twice: 400; a foreign Host: 403; a foreign Origin on a POST
// or a WebSocket upgrade: 403; any request to /api/ that a browser says
// another site's page made (Sec-Fetch-Site cross-site or same-site, the
// latter being another port of this host): 403, so that such a page cannot
// even fire a GET at it; no token where one is needed: 401; a first
// visit to the page (a GET outside /api/) with ?token=: redirect; a POST body
// of the wrong type: 415. Sizes come after (413), routes after that.
GateVerdict check_gate(const GateRules& rules, const GateRequest& request);

// The cookie that carries the token: one per port, so that servers on other
// ports of the same host keep their own.
std::string token_cookie_name(std::uint16_t port);

// Whether a request carries `token`: the cookie, "Authorization: Bearer
// <token>" or ?token=<token>. Always true without a token.
bool authorized(const GateRules& rules, const GateRequest& request);

// Whether `offered` is `token`, in a time that depends on neither's content
// nor length (both are compared in full, padded to kLongestToken).
bool same_token(std::string_view token, std::string_view offered);

// Whether `token` keeps the rule above.
bool valid_token(std::string_view token);

// Whether `address` (an IP address as text) is a loopback address.
bool is_loopback(std::string_view address);

// kRandomTokenBytes bytes of the system's random source, in hex. Throws
// HostError if the source fails.
std::string random_token();

// The token of a `--token-file`: its first line (at most a few KiB are read).
// Throws HostError "--token-file FILE: ..." when it cannot be read or
// breaks the rule.
std::string read_token_file(const std::string& path);

}  // namespace gaugehost::serve
