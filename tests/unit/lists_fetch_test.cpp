// Tests of the pure choices of the list download: which proxy is used, and which list URLs are accepted.
#include <gtest/gtest.h>

#include <map>

#include "core/vexa_lists/fetch.hpp"

using namespace vexa_core::vexa_lists;

namespace {

ProxyChoice choose(const std::map<std::string, std::string>& vars) {
  return choose_proxy([&vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace

TEST(ListsProxy, FirstSetAndValidVariableInOrderWins) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string proxy;
  };
  const Case cases[] = {
      {"nothing set: direct", {}, ""},
      {"http_proxy alone", {{"http_proxy", "http://p:3128"}}, "http://p:3128"},
      {"ALL_PROXY before everything",
       {{"ALL_PROXY", "http://all:1"}, {"all_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://s:1"}},
       "http://all:1"},
      {"all_proxy before HTTPS_PROXY", {{"all_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://s:1"}}, "http://low:1"},
      {"HTTPS_PROXY before https_proxy",
       {{"HTTPS_PROXY", "http://S:1"}, {"https_proxy", "http://s:1"}, {"HTTP_PROXY", "http://H:1"}},
       "http://S:1"},
      {"https_proxy before HTTP_PROXY", {{"https_proxy", "http://s:1"}, {"HTTP_PROXY", "http://H:1"}}, "http://s:1"},
      {"HTTP_PROXY before http_proxy", {{"HTTP_PROXY", "http://H:1"}, {"http_proxy", "http://h:1"}}, "http://H:1"},
      {"empty value is skipped", {{"ALL_PROXY", ""}, {"http_proxy", "http://h:1"}}, "http://h:1"},
      {"unknown scheme is skipped", {{"ALL_PROXY", "ftp://x:1"}, {"http_proxy", "http://h:1"}}, "http://h:1"},
      {"bad port is skipped", {{"HTTPS_PROXY", "http://x:99999"}, {"http_proxy", "http://h:1"}}, "http://h:1"},
      {"no host is skipped", {{"HTTPS_PROXY", "http://:8080"}, {"http_proxy", "http://h:1"}}, "http://h:1"},
      {"spaces are skipped", {{"HTTPS_PROXY", "http://a b:1"}, {"http_proxy", "http://h:1"}}, "http://h:1"},
      {"only invalid values: direct", {{"ALL_PROXY", "::"}, {"http_proxy", "http://"}}, ""},
      {"schemeless value is http", {{"HTTPS_PROXY", "proxy.local:3128"}}, "http://proxy.local:3128"},
      {"socks proxy kept", {{"ALL_PROXY", "socks5h://127.0.0.1:1080"}}, "socks5h://127.0.0.1:1080"},
      {"credentials kept", {{"HTTPS_PROXY", "http://user:pw@proxy:8080/"}}, "http://user:pw@proxy:8080/"},
      {"IPv6 proxy", {{"HTTPS_PROXY", "http://[fd00::1]:3128"}}, "http://[fd00::1]:3128"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose(c.env).proxy, c.proxy) << c.what;
}

TEST(ListsProxy, NoProxyUpperCaseBeforeLowerCase) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string no_proxy;
  };
  const Case cases[] = {
      {"neither", {}, ""},
      {"NO_PROXY", {{"NO_PROXY", "a.example,b.example"}, {"no_proxy", "c.example"}}, "a.example,b.example"},
      {"no_proxy when NO_PROXY unset", {{"no_proxy", "c.example"}}, "c.example"},
      {"NO_PROXY set but empty still wins", {{"NO_PROXY", ""}, {"no_proxy", "c.example"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(choose(c.env).no_proxy, c.no_proxy) << c.what;
}

TEST(ListsUrl, BuiltInBaseIsHttpsToTheAssetsFolder) {
  auto url = list_url(std::nullopt);
  ASSERT_TRUE(url) << url.error();
  EXPECT_TRUE(url->url.starts_with("https://")) << url->url;
  EXPECT_TRUE(url->url.ends_with("resources/assets/vexa_lists.json")) << url->url;
  EXPECT_FALSE(url->plain_http);
}

TEST(ListsUrl, OverrideAcceptsHttpsAnywhereAndHttpOnLoopback) {
  struct Case {
    std::string base;
    bool plain_http;
  };
  const Case accepted[] = {
      {"https://mirror.example/lists/", false},
      {"HTTPS://Mirror.Example:8443/", false},
      {"https://user@mirror.example/a/", false},
      {"http://127.0.0.1:8080/", true},
      {"http://127.255.3.4/a/b/", true},
      {"http://localhost:1/", true},
      {"http://LocalHost/", true},
      {"http://[::1]:9/", true},
      {"HTTP://127.0.0.1/", true},
  };
  for (const auto& c : accepted) {
    auto url = list_url(c.base);
    ASSERT_TRUE(url) << c.base << ": " << url.error();
    EXPECT_EQ(url->url, c.base + "vexa_lists.json");
    EXPECT_EQ(url->plain_http, c.plain_http) << c.base;
  }
}

TEST(ListsUrl, OverrideRefusesEverythingElse) {
  struct Case {
    std::string base;
    std::string reason;  // part of the message
  };
  const Case refused[] = {
      {"http://10.0.0.1/", "loopback"},
      {"http://example.com/", "loopback"},
      {"http://128.0.0.1/", "loopback"},
      {"http://127.0.0.1.example.com/", "loopback"},
      {"http://127.0.0.1@evil.example/", "loopback"},
      {"http://user@127.0.0.1/", "loopback"},
      {"http://0177.0.0.1/", "loopback"},
      {"http://127.1/", "loopback"},
      {"http://127.0.0.256/", "loopback"},
      {"http://[::ffff:127.0.0.1]/", "loopback"},
      {"http://evil.example#@127.0.0.1/", "query or fragment"},
      {"https://host/?a=/", "query or fragment"},
      {"ftp://127.0.0.1/", "only https"},
      {"file:///etc/", "only https"},
      {"127.0.0.1/", "not an absolute URL"},
      {"https://host/lists", "end with"},
      {"https://host", "end with"},
      {"https://host:0/", "host or port"},
      {"https://host:70000/", "host or port"},
      {"https:///", "host or port"},
      {"https://ho st/", "spaces"},
      {"https://host/\n/", "spaces"},
  };
  for (const auto& c : refused) {
    auto url = list_url(c.base);
    ASSERT_FALSE(url) << c.base << " accepted as " << url->url;
    EXPECT_TRUE(url.error().starts_with("VEXA_LISTS_URL")) << url.error();
    EXPECT_NE(url.error().find("refused"), std::string::npos) << url.error();
    EXPECT_NE(url.error().find(c.reason), std::string::npos) << c.base << ": " << url.error();
  }
}
