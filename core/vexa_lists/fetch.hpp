// Download of the remote list over HTTPS (libcurl on Linux), and the pure choices behind it: URL and proxy.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexa_core::vexa_lists {

// The largest remote list accepted, in bytes (8 MiB).
inline constexpr std::size_t kMaxListBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kListFileName = "vexa_lists.json";
// Names a mirror or test server in place of the built-in base URL.
inline constexpr const char* kListsUrlVariable = "VEXA_LISTS_URL";

struct ListUrl {
  std::string url;
  bool plain_http = false;  // only ever true for a loopback address
};

// The list URL: the base URL (the built-in one, or `override_base` when given) followed by the
// list file name. An override must be an https URL, or an http URL of a loopback address
// (127.0.0.0/8, [::1], localhost), whose path ends in "/" and which has no query or fragment.
std::expected<ListUrl, std::string> list_url(std::optional<std::string_view> override_base);

// True for "localhost", dotted IPv4 addresses in 127.0.0.0/8 and the bracketed IPv6 loopback.
bool is_loopback_host(std::string_view host);

struct ProxyChoice {
  std::string proxy;     // "" = connect directly
  std::string no_proxy;  // hosts reached without the proxy, comma separated
  friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The proxy from the first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY,
// http_proxy that is set and holds a valid proxy address (a schemeless one is taken as http), and
// the exceptions from NO_PROXY, or from no_proxy when NO_PROXY is not set.
ProxyChoice choose_proxy(const EnvLookup& env);
ProxyChoice proxy_from_environment();

// The proxy address as it will be used ("http://" added when no scheme is given), or nothing when
// it is not a usable proxy address.
std::optional<std::string> normalize_proxy(std::string_view value);

struct FetchError {
  std::string message;
  bool retryable = true;  // false when another attempt cannot give a different outcome
};

// One GET request: the body (gzip decoded, at most kMaxListBytes), or why it failed. A status
// from 400 to 599 is a retryable failure, whatever the size of its page. Certificates, of the
// server and of an HTTPS proxy, are checked against the compiled-in roots only.
std::expected<std::string, FetchError> http_get(const ListUrl& url, const ProxyChoice& proxy);
// The same with the trusted roots given as PEM text (the program always uses the compiled-in ones;
// tests pass a throwaway CA).
std::expected<std::string, FetchError> http_get(const ListUrl& url, const ProxyChoice& proxy,
                                                std::string_view root_certificates);

}  // namespace vexa_core::vexa_lists
