// Remote list download with libcurl, loaded on first use: compiled-in roots, https only, body cap,
// explicit proxy choice.
#include <curl/curl.h>
#include <dlfcn.h>

#include <array>
#include <mutex>

#include "core/embedded.hpp"
#include "core/vexa_lists/fetch.hpp"

namespace vexa_core::vexa_lists {
namespace {

constexpr long kConnectTimeoutSeconds = 15;
// A transfer slower than 1 KiB per second for 30 seconds is stalled: a server that drips a few
// bytes now and then would otherwise hold one attempt for days.
constexpr long kLowSpeedBytes = 1024;
constexpr long kLowSpeedSeconds = 30;
// The whole of one attempt: 8 MiB over a 256 kbit/s line takes about 4.5 minutes.
constexpr long kAttemptSeconds = 300;
constexpr long kMaxRedirects = 10;

// libcurl and its TLS, Kerberos, LDAP, SSH... dependency tree cost every process some 20 ms of
// start-up; only the list download needs them, so the library is opened when it first runs.
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlLibrary {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  std::string error;  // why it could not be loaded; empty when it was
};

template <typename Function>
bool resolve(void* handle, const char* name, Function& out) {
  out = reinterpret_cast<Function>(dlsym(handle, name));
  return out != nullptr;
}

// The library, opened and initialised once per process (never closed).
const CurlLibrary& curl_library() {
  static CurlLibrary lib;
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      lib.error =
          std::string("the HTTPS library ") + kCurlLibrary + " cannot be loaded" + (why ? ": " + std::string(why) : "");
      return;
    }
    bool ok = resolve(handle, "curl_global_init", lib.global_init) &&
              resolve(handle, "curl_easy_init", lib.easy_init) &&
              resolve(handle, "curl_easy_setopt", lib.easy_setopt) &&
              resolve(handle, "curl_easy_perform", lib.easy_perform) &&
              resolve(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
              resolve(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
              resolve(handle, "curl_easy_strerror", lib.easy_strerror);
    if (!ok) {
      lib.error = std::string("the HTTPS library ") + kCurlLibrary + " lacks a needed function";
      return;
    }
    if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) lib.error = "the HTTPS library cannot be initialised";
  });
  return lib;
}

std::string curl_error_text(const CurlLibrary& curl, CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return detail;
  return curl.easy_strerror(code);
}

struct Transfer {
  const CurlLibrary* curl = nullptr;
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
    t.curl->easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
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

std::expected<std::string, FetchError> http_get(const ListUrl& url, const ProxyChoice& proxy) {
  return http_get(url, proxy, embedded::root_certificates());
}

std::expected<std::string, FetchError> http_get(const ListUrl& url, const ProxyChoice& proxy,
                                                std::string_view root_certificates) {
  const CurlLibrary& curl = curl_library();
  // A missing or unusable library stays so for every attempt.
  if (!curl.error.empty()) return std::unexpected(FetchError{curl.error, false});
  CURL* handle = curl.easy_init();
  if (handle == nullptr) return std::unexpected(FetchError{"could not start the HTTPS client", true});
  Transfer transfer;
  transfer.curl = &curl;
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
      setup = curl.easy_setopt(handle, option, value); \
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
  VEXA_SETOPT(CURLOPT_TIMEOUT, kAttemptSeconds);
  VEXA_SETOPT(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxListBytes));
  VEXA_SETOPT(CURLOPT_NOSIGNAL, 1L);
  VEXA_SETOPT(CURLOPT_WRITEFUNCTION, on_body);
  VEXA_SETOPT(CURLOPT_WRITEDATA, &transfer);
  VEXA_SETOPT(CURLOPT_ERRORBUFFER, detail.data());
#undef VEXA_SETOPT

  if (setup != CURLE_OK) {
    curl.easy_cleanup(handle);
    return std::unexpected(FetchError{
        std::string("the HTTPS client cannot be set up: ") + failed_option + ": " + curl.easy_strerror(setup), false});
  }

  CURLcode code = curl.easy_perform(handle);
  long status = 0;
  curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t connected_us = 0;
  curl.easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected_us);
  curl_off_t total_us = 0;
  curl.easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &total_us);
  curl.easy_cleanup(handle);

  // The status comes first: an error page is a failed attempt whatever its size (curl stops at
  // once when an announced length is over the cap, before the body reaches on_body).
  if (transfer.bad_status != 0) status = transfer.bad_status;
  if (is_error_status(status))
    return std::unexpected(FetchError{"HTTP status " + std::to_string(status) + " for " + url.url, true});
  if (transfer.too_big || code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(too_big());
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // A server that is silent or slow now is slow on the next attempt too, and 61 waits of this
    // length would keep the command for hours: a time-out ends the fetch.
    std::string what;
    if (connected_us == 0)
      what = "no connection within " + std::to_string(kConnectTimeoutSeconds) + " seconds";
    else if (total_us / 1000000 >= kAttemptSeconds)
      what = "the download took longer than " + std::to_string(kAttemptSeconds / 60) + " minutes";
    else
      what = "the server sent less than 1 KiB per second for " + std::to_string(kLowSpeedSeconds) + " seconds";
    return std::unexpected(FetchError{"timed out: " + what + " (" + curl_error_text(curl, code, detail.data()) + ")", false});
  }
  if (code != CURLE_OK) return std::unexpected(FetchError{curl_error_text(curl, code, detail.data()), true});
  return std::move(transfer.body);
}

}  // namespace vexa_core::vexa_lists
