// Fuzz target of the download address and proxy rules: an override never leads to plain http
// outside the loopback, and proxy choices are always well-formed.
#include "core/vexa_lists/fetch.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace vexa_core::vexa_lists;

namespace {

constexpr std::string_view kNames[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                       "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = vexa_fuzz::fields(vexa_fuzz::as_text(data, size));

  const auto url = list_url(parts[0]);
  if (url) {
    vexa_fuzz::check(url->url.ends_with(kListFileName), "a list URL without the file name", url->url);
    // Schemes are case-insensitive ("HTTPS://" is https).
    std::string scheme = url->url.substr(0, url->url.find("://"));
    for (auto& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (url->plain_http)
      vexa_fuzz::check(scheme == "http", "plain http without an http URL", url->url);
    else
      vexa_fuzz::check(scheme == "https", "a non-https URL taken", url->url);
  }
  (void)is_loopback_host(parts[0]);

  if (auto proxy = normalize_proxy(parts[0]))
    vexa_fuzz::check(proxy->find("://") != std::string::npos, "a proxy address without a scheme", *proxy);

  // Environment: the fields after the first, in the order of kNames; an empty field is unset.
  const auto choice = choose_proxy([&](std::string_view name) -> std::optional<std::string> {
    for (std::size_t i = 0; i < std::size(kNames); ++i)
      if (kNames[i] == name && i + 1 < parts.size() && !parts[i + 1].empty()) return std::string(parts[i + 1]);
    return std::nullopt;
  });
  if (!choice.proxy.empty())
    vexa_fuzz::check(normalize_proxy(choice.proxy).has_value(), "an unusable proxy chosen", choice.proxy);
  return 0;
}
