// Tests of the HTTPS download against a local TLS server whose throwaway CA the test trusts.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/vexa_lists/fetch.hpp"

extern char** environ;

using namespace vexa_core::vexa_lists;
namespace fs = std::filesystem;

namespace {

// A Python test server from tests/e2e run as a child process for one test; it prints its port.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3")};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') port_ += c;
    ::close(out[0]);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0 && !port_.empty(); }
  const std::string& port() const { return port_; }

  static std::string script(const char* name) { return std::string(VEXA_SOURCE_DIR) + "/tests/e2e/" + name; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

// The scripted TLS server of the end-to-end tests; the first one made in a folder makes the test CA there.
class TlsServer : public ServerProcess {
 public:
  TlsServer(const fs::path& folder, const std::string& steps_json)
      : ServerProcess({script("https_server.py"), folder.string(), steps_json}) {}
  ListUrl url(const std::string& path = "vexa_lists.json") const {
    return ListUrl{"https://127.0.0.1:" + port() + "/" + path, false};
  }
};

// A CONNECT proxy spoken to over TLS, with a certificate of the test CA.
class TlsProxy : public ServerProcess {
 public:
  explicit TlsProxy(const fs::path& folder) : ServerProcess({script("https_proxy.py"), folder.string()}) {}
  std::string address() const { return "https://127.0.0.1:" + port(); }
};

std::string hops(int count, const std::string& last_body) {
  std::string steps = "[";
  for (int i = 1; i <= count; ++i)
    steps += R"({"status": 302, "headers": {"Location": "/hop)" + std::to_string(i) + R"("}},)";
  return steps + R"({"status": 200, "body": ")" + last_body + R"("}])";
}

class ListsHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "vexa-tls-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  // The test CA, made by the first server started.
  static std::string test_roots() {
    std::ifstream in(folder_ / "ca.pem");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static fs::path folder_;
};

fs::path ListsHttps::folder_;

}  // namespace

TEST_F(ListsHttps, TrustedServerGivesTheDecodedBody) {
  TlsServer server(folder_, R"([{"status": 200, "body": "{\"com.a\": 1}\n", "gzip": true}])");
  ASSERT_TRUE(server.started());
  auto body = http_get(server.url(), ProxyChoice{}, test_roots());
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "{\"com.a\": 1}\n");
}

TEST_F(ListsHttps, CompiledInRootsRejectTheTestCa) {
  TlsServer server(folder_, R"([{"status": 200, "body": "{}"}])");
  ASSERT_TRUE(server.started());
  auto body = http_get(server.url(), ProxyChoice{});
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().message.find("SSL certificate problem"), std::string::npos) << body.error().message;
  EXPECT_TRUE(body.error().retryable);
}

TEST_F(ListsHttps, AtMostTenRedirectsAndNeverToPlainHttp) {
  struct Case {
    const char* what;
    std::string steps;
    std::string error;  // empty: the body "done" arrives
  };
  const Case cases[] = {
      {"ten redirects", hops(10, "done"), ""},
      {"eleven redirects", hops(11, "done"), "Maximum (10) redirects followed"},
      {"redirect to http", R"([{"status": 301, "headers": {"Location": "http://127.0.0.1:1/x"}}])",
       "Protocol \"http\" not supported or disabled in libcurl"},
      {"error status after a redirect", R"([{"status": 307, "headers": {"Location": "/gone"}}, {"status": 410}])",
       "HTTP status 410 for "},
  };
  for (const auto& c : cases) {
    TlsServer server(folder_, c.steps);
    ASSERT_TRUE(server.started()) << c.what;
    auto body = http_get(server.url(), ProxyChoice{}, test_roots());
    if (c.error.empty()) {
      ASSERT_TRUE(body) << c.what << ": " << body.error().message;
      EXPECT_EQ(*body, "done") << c.what;
    } else {
      ASSERT_FALSE(body) << c.what;
      EXPECT_NE(body.error().message.find(c.error), std::string::npos) << c.what << ": " << body.error().message;
      EXPECT_TRUE(body.error().retryable) << c.what;
    }
  }
}

TEST_F(ListsHttps, ChosenProxyIsUsedUnlessTheHostIsExcepted) {
  TlsServer server(folder_, R"([{"status": 200, "body": "direct"}])");
  ASSERT_TRUE(server.started());
  // Nothing listens on port 1: going through that proxy fails at the proxy.
  auto proxied = http_get(server.url(), ProxyChoice{"http://127.0.0.1:1", ""}, test_roots());
  ASSERT_FALSE(proxied);
  EXPECT_NE(proxied.error().message.find("port 1"), std::string::npos) << proxied.error().message;
  auto excepted = http_get(server.url(), ProxyChoice{"http://127.0.0.1:1", "127.0.0.1"}, test_roots());
  ASSERT_TRUE(excepted) << excepted.error().message;
  EXPECT_EQ(*excepted, "direct");
}

TEST_F(ListsHttps, HttpsProxyCertificateIsCheckedAgainstTheGivenRootsOnly) {
  TlsServer server(folder_, R"([{"status": 200, "body": "tunnelled"}])");
  ASSERT_TRUE(server.started());
  TlsProxy proxy(folder_);
  ASSERT_TRUE(proxy.started());
  // The proxy's certificate comes from the test CA, which only the given roots hold (the system's
  // store does not): the tunnel is made only when the proxy is checked against them.
  auto trusted = http_get(server.url(), ProxyChoice{proxy.address(), ""}, test_roots());
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(*trusted, "tunnelled");
  auto compiled_in = http_get(server.url(), ProxyChoice{proxy.address(), ""});
  ASSERT_FALSE(compiled_in);
  EXPECT_NE(compiled_in.error().message.find("SSL certificate problem"), std::string::npos)
      << compiled_in.error().message;
}
