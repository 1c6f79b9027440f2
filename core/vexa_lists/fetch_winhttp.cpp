// Remote list download with WinHTTP: compiled-in roots, https only, redirects followed here, body cap, gzip by zlib.
#include <windows.h>
// clang-format off
#include <wincrypt.h>
#include <winhttp.h>
// clang-format on
#include <zlib.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/embedded.hpp"
#include "core/utils/console.hpp"
#include "core/vexa_lists/fetch.hpp"

namespace vexa_core::vexa_lists {
namespace {

using console::utf8_from_wide;
using console::wide_from_utf8;

constexpr int kConnectTimeoutMs = 15'000;
// No byte for 30 seconds is a stalled transfer.
constexpr int kStallTimeoutMs = 30'000;
constexpr int kMaxRedirects = 10;
// The SSL policy's "ignore revocation" check flag (wininet's SECURITY_FLAG_IGNORE_REVOCATION).
constexpr DWORD kIgnoreRevocation = 0x00000080;

struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

struct StoreDeleter {
  void operator()(void* store) const { ::CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using Store = std::unique_ptr<void, StoreDeleter>;

struct CertDeleter {
  void operator()(const CERT_CONTEXT* cert) const { ::CertFreeCertificateContext(cert); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertDeleter>;

struct ChainDeleter {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter>;

std::string system_text(DWORD code) {
  wchar_t* text = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE winhttp = ::GetModuleHandleW(L"winhttp.dll");
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST && winhttp != nullptr)
    flags = (flags & ~FORMAT_MESSAGE_FROM_SYSTEM) | FORMAT_MESSAGE_FROM_HMODULE;
  ::FormatMessageW(flags, winhttp, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s = text != nullptr ? utf8_from_wide(text) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "WinHTTP error " + std::to_string(code) : s + " (" + std::to_string(code) + ")";
}

FetchError last_error(std::string_view what, bool retryable = true) {
  return FetchError{std::string(what) + ": " + system_text(::GetLastError()), retryable};
}

FetchError too_big() { return FetchError{"remote list is bigger than 8MiB", false}; }

// The PEM certificates of `pem` in a memory store.
std::expected<Store, FetchError> roots_store(std::string_view pem) {
  Store store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) return std::unexpected(last_error("cannot hold the root certificates", false));
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::size_t pos = 0;
  int added = 0;
  while ((pos = pem.find(kBegin, pos)) != std::string_view::npos) {
    std::size_t end = pem.find(kEnd, pos);
    if (end == std::string_view::npos) break;
    std::string_view block = pem.substr(pos, end + kEnd.size() - pos);
    pos = end + kEnd.size();
    DWORD size = 0;
    if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &size, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                &size, nullptr, nullptr))
      continue;
    if (::CertAddEncodedCertificateToStore(static_cast<HCERTSTORE>(store.get()), X509_ASN_ENCODING, der.data(), size,
                                           CERT_STORE_ADD_USE_EXISTING, nullptr))
      ++added;
  }
  if (added == 0) return std::unexpected(FetchError{"no usable root certificate is built in", false});
  return store;
}

bool is_one_of(HCERTSTORE roots, const CERT_CONTEXT* cert) {
  const CERT_CONTEXT* found = nullptr;
  while ((found = ::CertEnumCertificatesInStore(roots, found)) != nullptr) {
    if (found->cbCertEncoded == cert->cbCertEncoded &&
        std::equal(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded, cert->pbCertEncoded)) {
      ::CertFreeCertificateContext(found);
      return true;
    }
  }
  return false;
}

// The server's chain is built with our roots as an extra store and must end at one of them; the
// system's own roots count for nothing. The name is checked against the host as usual.
std::optional<FetchError> check_server(HINTERNET request, HCERTSTORE roots, const std::wstring& host) {
  const CERT_CONTEXT* raw = nullptr;
  DWORD size = sizeof raw;
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) || raw == nullptr)
    return FetchError{"SSL certificate problem: the server sent no certificate", true};
  Cert cert(raw);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  const CERT_CHAIN_CONTEXT* raw_chain = nullptr;
  // The extra store holds our roots and the intermediates the server sent.
  Store extra(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!extra) return last_error("cannot check the certificate", false);
  ::CertAddStoreToCollection(static_cast<HCERTSTORE>(extra.get()), roots, 0, 0);
  if (cert->hCertStore != nullptr)
    ::CertAddStoreToCollection(static_cast<HCERTSTORE>(extra.get()), cert->hCertStore, 0, 0);
  if (!::CertGetCertificateChain(nullptr, cert.get(), nullptr, static_cast<HCERTSTORE>(extra.get()), &para, 0, nullptr,
                                 &raw_chain))
    return last_error("SSL certificate problem: cannot build the certificate chain");
  Chain chain(raw_chain);
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0)
    return FetchError{"SSL certificate problem: empty certificate chain", true};
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  const CERT_CONTEXT* top = simple->rgpElement[simple->cElement - 1]->pCertContext;
  if (!is_one_of(roots, top))
    return FetchError{"SSL certificate problem: unable to get local issuer certificate", true};
  // Our roots need not be trusted by the system; revocation cannot be checked offline.
  constexpr DWORD kAccepted =
      CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  if ((chain->TrustStatus.dwErrorStatus & ~kAccepted) != 0)
    return FetchError{"SSL certificate problem: the certificate chain is not valid (status " +
                          std::to_string(chain->TrustStatus.dwErrorStatus) + ")",
                      true};
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA | kIgnoreRevocation;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG | CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
    return last_error("SSL certificate problem: cannot check the certificate");
  if (status.dwError != 0 && static_cast<HRESULT>(status.dwError) != CERT_E_UNTRUSTEDROOT)
    return FetchError{"SSL certificate problem: " + system_text(status.dwError), true};
  return std::nullopt;
}

struct Url {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

std::optional<Url> crack(const std::string& text) {
  std::wstring wide = wide_from_utf8(text);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP) return std::nullopt;
  Url url;
  url.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  url.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  url.port = parts.nPort;
  url.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  url.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (url.path.empty()) url.path = L"/";
  return url;
}

// A Location header resolved against the URL that answered with it.
std::string resolve(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos && location.find("://") < location.find_first_of("/?#"))
    return location;
  auto scheme_end = base.find("://");
  std::string scheme = base.substr(0, scheme_end);
  if (location.starts_with("//")) return scheme + ":" + location;
  auto path_start = base.find('/', scheme_end + 3);
  std::string origin = base.substr(0, path_start);
  if (location.starts_with("/")) return origin + location;
  std::string path = path_start == std::string::npos ? "/" : base.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// NO_PROXY's comma list in WinHTTP's form: each name also covers its subdomains.
std::wstring bypass_list(const std::string& no_proxy) {
  std::wstring out;
  std::size_t start = 0;
  while (start <= no_proxy.size()) {
    std::size_t end = no_proxy.find(',', start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string item = no_proxy.substr(start, end - start);
    start = end + 1;
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (item.empty()) continue;
    if (item.front() == '.') item.erase(0, 1);
    std::wstring name = wide_from_utf8(item);
    if (!out.empty()) out += L';';
    out += name;
    if (item != "*") out += L";*." + name;
  }
  return out;
}

bool bypasses_everything(const std::string& no_proxy) {
  std::string trimmed;
  for (char c : no_proxy)
    if (c != ' ') trimmed += c;
  return trimmed == "*";
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct ProxySetting {
  std::wstring server;  // host:port, empty = direct
  std::wstring bypass;
  std::string user, password;
};

std::expected<ProxySetting, FetchError> proxy_setting(const ProxyChoice& proxy) {
  ProxySetting out;
  if (proxy.proxy.empty() || bypasses_everything(proxy.no_proxy)) return out;
  std::string_view rest = proxy.proxy;
  auto sep = rest.find("://");
  std::string scheme(rest.substr(0, sep));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http")
    return std::unexpected(
        FetchError{"proxy " + proxy.proxy + " not used: only http:// proxies can be used on Windows", false});
  rest.remove_prefix(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    auto colon = info.find(':');
    out.user = percent_decoded(info.substr(0, colon));
    if (colon != std::string_view::npos) out.password = percent_decoded(info.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  out.server = wide_from_utf8(authority);
  // A proxy without a port is on curl's default proxy port.
  auto colon = authority.rfind(':');
  auto bracket = authority.rfind(']');
  bool has_port = colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
  if (!has_port) out.server += L":1080";
  out.bypass = bypass_list(proxy.no_proxy);
  return out;
}

std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

// Inflates a gzip body while it arrives; the decoded size is capped like a plain body.
class Gunzip {
 public:
  Gunzip() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~Gunzip() {
    if (ok_) inflateEnd(&z_);
  }
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  std::optional<FetchError> feed(const char* data, std::size_t len, std::string& out) {
    if (!ok_) return FetchError{"cannot start the gzip decoder", false};
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(len);
    char buffer[65536];
    while (z_.avail_in > 0 && !done_) {
      z_.next_out = reinterpret_cast<Bytef*>(buffer);
      z_.avail_out = sizeof buffer;
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return FetchError{"Error while processing content unencoding: invalid gzip data", true};
      std::size_t produced = sizeof buffer - z_.avail_out;
      if (produced > kMaxListBytes - out.size()) return too_big();
      out.append(buffer, produced);
      if (rc == Z_STREAM_END) done_ = true;
      if (rc == Z_BUF_ERROR && produced == 0) break;
    }
    return std::nullopt;
  }
  bool finished() const { return done_; }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool done_ = false;
};

struct Session {
  InternetHandle session;
  ProxySetting proxy;
};

enum class Step { Done, Redirect };

struct Answer {
  Step step = Step::Done;
  std::string body;
  std::string location;
};

std::expected<Answer, FetchError> one_request(Session& s, const std::string& url_text, const Url& url,
                                              HCERTSTORE roots) {
  InternetHandle connection(::WinHttpConnect(s.session.h, url.host.c_str(), url.port, 0));
  if (!connection) return std::unexpected(last_error("cannot connect to " + url_text));
  InternetHandle request(::WinHttpOpenRequest(connection.h, L"GET", url.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, url.https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return std::unexpected(last_error("cannot make the request"));
  // Redirects are followed here, where their target is checked; the certificate is checked here
  // against our roots, which the system does not know.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  if (!::WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects))
    return std::unexpected(last_error("the HTTPS client cannot be set up", false));
  if (url.https) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!::WinHttpSetOption(request.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
      return std::unexpected(last_error("the HTTPS client cannot be set up", false));
  }
  if (!s.proxy.user.empty()) {
    std::wstring user = wide_from_utf8(s.proxy.user), password = wide_from_utf8(s.proxy.password);
    ::WinHttpSetOption(request.h, WINHTTP_OPTION_PROXY_USERNAME, user.data(), static_cast<DWORD>(user.size()));
    ::WinHttpSetOption(request.h, WINHTTP_OPTION_PROXY_PASSWORD, password.data(), static_cast<DWORD>(password.size()));
  }
  // Only gzip is asked for: it is the one encoding the list is served in.
  const wchar_t* headers = L"Accept-Encoding: gzip\r\n";
  if (!::WinHttpSendRequest(request.h, headers, static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_INVALID_CA ||
        code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID || code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID)
      return std::unexpected(FetchError{"SSL certificate problem: " + system_text(code), true});
    ::SetLastError(code);
    return std::unexpected(last_error("request to " + url_text + " failed"));
  }
  if (url.https) {
    if (auto bad = check_server(request.h, roots, url.host)) return std::unexpected(*bad);
  }
  if (!::WinHttpReceiveResponse(request.h, nullptr)) return std::unexpected(last_error("no answer from " + url_text));

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return std::unexpected(last_error("no status from " + url_text));
  // The status comes first: an error page is a failed attempt whatever its size.
  if (status >= 400 && status <= 599)
    return std::unexpected(FetchError{"HTTP status " + std::to_string(status) + " for " + url_text, true});
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    if (auto location = header(request.h, WINHTTP_QUERY_LOCATION))
      return Answer{Step::Redirect, {}, resolve(url_text, utf8_from_wide(*location))};
  }
  DWORD length = 0;
  size = sizeof length;
  if (::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX) &&
      length > kMaxListBytes)
    return std::unexpected(too_big());
  std::optional<Gunzip> gunzip;
  if (auto encoding = header(request.h, WINHTTP_QUERY_CONTENT_ENCODING)) {
    std::string name = utf8_from_wide(*encoding);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "gzip" || name == "x-gzip")
      gunzip.emplace();
    else if (name != "identity" && !name.empty())
      return std::unexpected(FetchError{"Unrecognized content encoding type: " + name, true});
  }

  Answer answer;
  std::size_t received = 0;
  std::vector<char> buffer(65536);
  while (true) {
    DWORD got = 0;
    if (!::WinHttpReadData(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got))
      return std::unexpected(last_error("transfer from " + url_text + " failed"));
    if (got == 0) break;
    received += got;
    if (received > kMaxListBytes) return std::unexpected(too_big());
    if (gunzip) {
      if (auto bad = gunzip->feed(buffer.data(), got, answer.body)) return std::unexpected(*bad);
    } else {
      answer.body.append(buffer.data(), got);
    }
  }
  if (length != 0 && received < length)
    return std::unexpected(
        FetchError{"transfer closed with " + std::to_string(length - received) + " bytes remaining to read", true});
  if (gunzip && !gunzip->finished())
    return std::unexpected(FetchError{"Error while processing content unencoding: the gzip data ends early", true});
  return answer;
}

}  // namespace

std::expected<std::string, FetchError> http_get(const ListUrl& url, const ProxyChoice& proxy) {
  return http_get(url, proxy, embedded::root_certificates());
}

std::expected<std::string, FetchError> http_get(const ListUrl& url, const ProxyChoice& proxy,
                                                std::string_view root_certificates) {
  auto roots = roots_store(root_certificates);
  if (!roots) return std::unexpected(roots.error());
  auto proxy_use = proxy_setting(proxy);
  if (!proxy_use) return std::unexpected(proxy_use.error());
  Session s;
  s.proxy = std::move(*proxy_use);
  s.session.h =
      s.proxy.server.empty()
          ? ::WinHttpOpen(L"vexa", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
          : ::WinHttpOpen(L"vexa", WINHTTP_ACCESS_TYPE_NAMED_PROXY, s.proxy.server.c_str(),
                          s.proxy.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : s.proxy.bypass.c_str(), 0);
  if (!s.session) return std::unexpected(last_error("could not start the HTTPS client", false));
  ::WinHttpSetTimeouts(s.session.h, kConnectTimeoutMs, kConnectTimeoutMs, kStallTimeoutMs, kStallTimeoutMs);

  std::string current = url.url;
  bool allow_http = url.plain_http;
  for (int redirects = 0;; ++redirects) {
    auto parts = crack(current);
    if (!parts) return std::unexpected(FetchError{"URL " + current + " cannot be used", false});
    // Plain http only for the loopback address that was asked for; a redirect never leads there.
    if (!parts->https && !allow_http)
      return std::unexpected(FetchError{"Protocol \"http\" not supported or disabled", true});
    auto answer = one_request(s, current, *parts, static_cast<HCERTSTORE>(roots->get()));
    if (!answer) return std::unexpected(answer.error());
    if (answer->step == Step::Done) return std::move(answer->body);
    if (redirects == kMaxRedirects)
      return std::unexpected(FetchError{"Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed", true});
    current = answer->location;
    allow_http = false;
  }
}

}  // namespace vexa_core::vexa_lists
