// The pure choices behind the list download: the list URL and the proxy from the environment.
#include <array>
#include <cstdlib>

#include "core/utils/text.hpp"
#include "core/vexa_lists/fetch.hpp"

#ifndef VEXA_LISTS_BASE_URL
#error "VEXA_LISTS_BASE_URL must name the folder URL of the remote list"
#endif

namespace vexa_core::vexa_lists {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool valid_port(std::string_view text) {
  if (!all_digits(text) || text.size() > 5) return false;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value >= 1 && value <= 65535;
}

// Characters allowed in a host name or address outside brackets.
bool valid_host_text(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '%' || u >= 0x80;
    if (!ok) return false;
  }
  return true;
}

struct Authority {
  bool has_userinfo = false;
  std::string_view host;  // with brackets for IPv6
  std::string_view port;
};

// Splits "[user@]host[:port]"; nothing when the host or port is malformed.
std::optional<Authority> split_authority(std::string_view authority) {
  Authority out;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    out.has_userinfo = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    for (char c : authority.substr(1, close - 1)) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
      if (!ok) return std::nullopt;
    }
    out.host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
  } else {
    auto colon = authority.find(':');
    out.host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    if (!valid_host_text(out.host)) return std::nullopt;
  }
  if (!rest.empty()) {
    if (rest.front() != ':' || !valid_port(rest.substr(1))) return std::nullopt;
    out.port = rest.substr(1);
  }
  return out;
}

bool is_loopback_ipv4(std::string_view host) {
  std::array<int, 4> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    auto part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Plain decimal only: "0177.1" and other shorthand forms are not taken as loopback.
    if (count == 4 || !all_digits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    if (value > 255) return false;
    parts[count++] = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return count == 4 && parts[0] == 127;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  if (host == "[::1]" || host == "[0:0:0:0:0:0:0:1]") return true;
  return is_loopback_ipv4(host);
}

std::expected<ListUrl, std::string> list_url(std::optional<std::string_view> override_base) {
  if (!override_base) return ListUrl{std::string(VEXA_LISTS_BASE_URL) + std::string(kListFileName), false};
  std::string_view base = *override_base;
  auto refuse = [&](std::string_view why) {
    return std::unexpected(std::string(kListsUrlVariable) + " " + utils::quote_escaped(base) +
                           " refused: " + std::string(why));
  };
  auto sep = base.find("://");
  if (sep == std::string_view::npos) return refuse("it is not an absolute URL");
  std::string_view scheme = base.substr(0, sep);
  bool https = iequals(scheme, "https");
  if (!https && !iequals(scheme, "http")) return refuse("only https URLs are accepted");
  std::string_view after = base.substr(sep + 3);
  if (after.find_first_of("?#") != std::string_view::npos) return refuse("a base URL has no query or fragment");
  auto slash = after.find('/');
  std::string_view authority = after.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : after.substr(slash);
  for (char c : after)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return refuse("it contains spaces or control characters");
  auto parts = split_authority(authority);
  if (!parts) return refuse("its host or port is not valid");
  if (!https && (parts->has_userinfo || !is_loopback_host(parts->host)))
    return refuse("plain http is only accepted for loopback addresses (127.0.0.0/8, [::1], localhost)");
  if (path.empty() || path.back() != '/') return refuse("a base URL must end with \"/\"");
  return ListUrl{std::string(base) + std::string(kListFileName), !https};
}

std::optional<std::string> normalize_proxy(std::string_view value) {
  static constexpr std::array<std::string_view, 6> kSchemes = {"http",    "https",  "socks4",
                                                               "socks4a", "socks5", "socks5h"};
  std::string_view rest = value;
  std::string prefix = "http://";
  if (auto sep = value.find("://"); sep != std::string_view::npos) {
    std::string_view scheme = value.substr(0, sep);
    bool known = false;
    for (auto s : kSchemes) known = known || iequals(scheme, s);
    if (!known) return std::nullopt;
    prefix.clear();
    rest = value.substr(sep + 3);
  }
  for (char c : value)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (!split_authority(authority)) return std::nullopt;
  return prefix + std::string(value);
}

ProxyChoice choose_proxy(const EnvLookup& env) {
  static constexpr std::array<std::string_view, 6> kProxyVariables = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                                                      "https_proxy", "HTTP_PROXY", "http_proxy"};
  ProxyChoice choice;
  for (auto name : kProxyVariables) {
    auto value = env(name);
    if (!value) continue;
    if (auto proxy = normalize_proxy(*value)) {
      choice.proxy = std::move(*proxy);
      break;
    }
  }
  if (auto no_proxy = env("NO_PROXY"))
    choice.no_proxy = std::move(*no_proxy);
  else if (auto lower = env("no_proxy"))
    choice.no_proxy = std::move(*lower);
  return choice;
}

ProxyChoice proxy_from_environment() {
  return choose_proxy([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace vexa_core::vexa_lists
