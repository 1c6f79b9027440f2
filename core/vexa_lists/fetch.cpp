// Remote list download with libcurl: compiled-in roots, https only, body cap, explicit proxy choice.
#include "core/vexa_lists/fetch.hpp"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "core/embedded.hpp"
#include "core/utils/text.hpp"

#ifndef VEXA_LISTS_BASE_URL
#error "VEXA_LISTS_BASE_URL must name the folder URL of the remote list"
#endif

namespace vexa_core::vexa_lists {
namespace {

constexpr long kConnectTimeoutSeconds = 15;
// A transfer slower than 1 byte per second for 30 seconds is stalled.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 30;
constexpr long kMaxRedirects = 10;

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

std::string curl_error_text(CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return detail;
  return curl_easy_strerror(code);
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* handle = nullptr;
  std::string body;
  bool status_checked = false;
  long bad_status = 0;
  bool too_big = false;
};

bool is_error_status(long status) { return status >= 400 && status <= 599; }

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * count;
  if (!t.status_checked) {
    // An error status ends the transfer before its page is downloaded.
    t.status_checked = true;
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    if (is_error_status(status)) {
      t.bad_status = status;
      return 0;
    }
  }
  if (len > kMaxListBytes - t.body.size()) {
    t.too_big = true;
    return 0;
  }
  t.body.append(data, len);
  return len;
}

FetchError too_big() { return FetchError{"remote list is bigger than 8MiB", false}; }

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

std::expected<std::string, FetchError> http_get(const ListUrl& url, const ProxyChoice& proxy) {
  return http_get(url, proxy, embedded::root_certificates());
}

std::expected<std::string, FetchError> http_get(const ListUrl& url, const ProxyChoice& proxy,
                                                std::string_view root_certificates) {
  global_init();
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return std::unexpected(FetchError{"could not start the HTTPS client", true});
  Transfer transfer;
  transfer.handle = handle;
  std::array<char, CURL_ERROR_SIZE> detail{};

  curl_blob roots{const_cast<char*>(root_certificates.data()), root_certificates.size(), CURL_BLOB_COPY};

  // Every setting must take: a libcurl that cannot honour one (say, in-memory roots) is not used.
  // Such a failure is the same on every attempt, so it is not retried.
  CURLcode setup = CURLE_OK;
  const char* failed_option = nullptr;
#define VEXA_SETOPT(option, value)                     \
  do {                                                 \
    if (setup == CURLE_OK) {                           \
      setup = curl_easy_setopt(handle, option, value); \
      if (setup != CURLE_OK) failed_option = #option;  \
    }                                                  \
  } while (false)
  VEXA_SETOPT(CURLOPT_URL, url.url.c_str());
  VEXA_SETOPT(CURLOPT_PROTOCOLS_STR, url.plain_http ? "http,https" : "https");
  // A redirect never leads to plain http, not even from a loopback test server.
  VEXA_SETOPT(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  VEXA_SETOPT(CURLOPT_FOLLOWLOCATION, 1L);
  VEXA_SETOPT(CURLOPT_MAXREDIRS, kMaxRedirects);
  // Only gzip is asked for: it is the one encoding the list is served in.
  VEXA_SETOPT(CURLOPT_ACCEPT_ENCODING, "gzip");
  // Only the compiled-in roots, for the server and for an HTTPS proxy alike: the system's bundle
  // and certificate folder are switched off.
  VEXA_SETOPT(CURLOPT_CAINFO_BLOB, &roots);
  VEXA_SETOPT(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  VEXA_SETOPT(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  VEXA_SETOPT(CURLOPT_SSL_VERIFYPEER, 1L);
  VEXA_SETOPT(CURLOPT_SSL_VERIFYHOST, 2L);
  VEXA_SETOPT(CURLOPT_PROXY_CAINFO_BLOB, &roots);
  VEXA_SETOPT(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  VEXA_SETOPT(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  VEXA_SETOPT(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  VEXA_SETOPT(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // curl reads the proxy variables in its own order; ours is set explicitly ("" = direct).
  VEXA_SETOPT(CURLOPT_PROXY, proxy.proxy.c_str());
  VEXA_SETOPT(CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  VEXA_SETOPT(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  VEXA_SETOPT(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  VEXA_SETOPT(CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  VEXA_SETOPT(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxListBytes));
  VEXA_SETOPT(CURLOPT_NOSIGNAL, 1L);
  VEXA_SETOPT(CURLOPT_WRITEFUNCTION, on_body);
  VEXA_SETOPT(CURLOPT_WRITEDATA, &transfer);
  VEXA_SETOPT(CURLOPT_ERRORBUFFER, detail.data());
#undef VEXA_SETOPT

  if (setup != CURLE_OK) {
    curl_easy_cleanup(handle);
    return std::unexpected(FetchError{
        std::string("the HTTPS client cannot be set up: ") + failed_option + ": " + curl_easy_strerror(setup), false});
  }

  CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(handle);

  // The status comes first: an error page is a failed attempt whatever its size (curl stops at
  // once when an announced length is over the cap, before the body reaches on_body).
  if (transfer.bad_status != 0) status = transfer.bad_status;
  if (is_error_status(status))
    return std::unexpected(FetchError{"HTTP status " + std::to_string(status) + " for " + url.url, true});
  if (transfer.too_big || code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(too_big());
  if (code != CURLE_OK) return std::unexpected(FetchError{curl_error_text(code, detail.data()), true});
  return std::move(transfer.body);
}

}  // namespace vexa_core::vexa_lists
