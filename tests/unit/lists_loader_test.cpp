// Tests of list loading: cache file or built-in copy, refused and failing fetches, the cache directory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "core/cache_dir.hpp"
#include "core/embedded.hpp"
#include "core/fatal.hpp"
#include "core/log.hpp"
#include "core/platform/folders.hpp"
#include "core/vexa_lists/fetch.hpp"
#include "core/vexa_lists/loader.hpp"
#include "core/vexa_lists/parser.hpp"

using namespace vexa_core;
using namespace vexa_core::vexa_lists;
namespace fs = std::filesystem;

namespace {

struct Record {
  log::Level level;
  std::string target, message;
};

// Collects log records for the life of the object.
class LogCapture {
 public:
  LogCapture() {
    log::set_sink(
        [this](log::Level l, std::string_view t, std::string_view m) {
          records.push_back({l, std::string(t), std::string(m)});
        },
        log::Level::Info);
  }
  ~LogCapture() { log::set_sink({}, log::Level::Info); }
  std::vector<Record> records;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vexa-unit-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::string kFixture =
    R"({"com.fixture":{"list":"Carrier","description":"from the cache","dependencies":[],"neededBy":[],"labels":[],"removal":"Unsafe"}})";

std::size_t builtin_size() { return parse_debloat_lists(embedded::builtin_lists()).value().size(); }

bool is_builtin(const DebloatLists& lists) {
  return lists.size() == builtin_size() && find_package(lists, "com.fixture") == nullptr;
}

}  // namespace

TEST(ListsLoader, ReadsTheCacheFile) {
  TempDir dir;
  write(dir.path / "vexa_lists.json", kFixture);
  LogCapture log;
  auto lists = load_local_lists(dir.path / "vexa_lists.json");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(find_package(lists, "com.fixture")->description, "from the cache");
  EXPECT_TRUE(log.records.empty());
}

TEST(ListsLoader, IndexBesideTheCacheFileServesWhileTheFileIsUnchanged) {
  TempDir dir;
  const fs::path file = dir.path / "vexa_lists.json";
  const fs::path index = index_file_path(file);
  EXPECT_EQ(index, dir.path / "vexa_lists.index");
  write(file, kFixture);
  ASSERT_EQ(load_local_lists(file).size(), 1u);
  ASSERT_TRUE(fs::is_regular_file(index));
  const std::string first = read(index);

  // Unchanged: the index answers, and is not written again.
  const auto time = fs::last_write_time(file);
  EXPECT_EQ(find_package(load_local_lists(file), "com.fixture")->description, "from the cache");
  EXPECT_EQ(read(index), first);

  // Other bytes of the same size under the same time (cp -p, rsync -t): the text's hash tells them
  // apart, so the new text is parsed and the index follows it.
  std::string other = kFixture;
  other.replace(other.find("from the cache"), 14, "from the CACHE");
  write(file, other);
  fs::last_write_time(file, time);
  EXPECT_EQ(find_package(load_local_lists(file), "com.fixture")->description, "from the CACHE");
  const std::string current = read(index);
  EXPECT_NE(current, first);

  // A new time with the same text: parsed again, the same index.
  fs::last_write_time(file, time + std::chrono::seconds(1));
  EXPECT_EQ(find_package(load_local_lists(file), "com.fixture")->description, "from the CACHE");

  // A damaged index only costs a parse, and is made anew.
  const std::string sound = read(index);
  write(index, sound.substr(0, sound.size() / 2));
  LogCapture log;
  EXPECT_EQ(find_package(load_local_lists(file), "com.fixture")->description, "from the CACHE");
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].level, log::Level::Info);
  EXPECT_EQ(read(index), sound);
}

// Another program cutting the index short while a loaded map is in use (a long session) changes
// nothing for that map: the index is read into memory, not mapped.
TEST(ListsLoader, AnIndexCutShortAfterLoadingLeavesTheLoadedMapWhole) {
  TempDir dir;
  const fs::path file = dir.path / "vexa_lists.json";
  write(file, kFixture);
  ASSERT_EQ(load_local_lists(file).size(), 1u);       // writes the index
  const DebloatLists lists = load_local_lists(file);  // served from it
  fs::resize_file(index_file_path(file), 0);
  const Package* entry = find_package(lists, "com.fixture");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->description, "from the cache");
  EXPECT_EQ(entry->removal, Removal::Unsafe);
}

TEST(ListsLoader, ReadsACacheFileOfExactlyTheSizeLimit) {
  TempDir dir;
  write(dir.path / "vexa_lists.json", kFixture + std::string(kMaxListBytes - kFixture.size(), ' '));
  auto lists = load_local_lists(dir.path / "vexa_lists.json");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_NE(find_package(lists, "com.fixture"), nullptr);
}

TEST(ListsLoader, UnreadableCacheFileSilentlyGivesTheBuiltInCopy) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"invalid UTF-8", [](const fs::path& p) { write(p, kFixture.substr(0, 40) + "\xC3\x28" + kFixture.substr(40)); }},
      // Never written by the program: a cached text is at most kMaxListBytes. Sparse, so cheap.
      {"over the size limit",
       [](const fs::path& p) {
         write(p, kFixture);
         fs::resize_file(p, kMaxListBytes + 1);
       }},
  };
  for (const auto& c : cases) {
    const fs::path file = dir.path / (std::string(c.what) + ".json");
    c.make(file);
    LogCapture log;
    EXPECT_TRUE(is_builtin(load_local_lists(file))) << c.what;
    EXPECT_TRUE(log.records.empty()) << c.what << ": " << log.records.front().message;
  }
}

TEST(ListsLoader, CacheFileThatDoesNotParseGivesTheBuiltInCopyWithAWarning) {
  TempDir dir;
  const fs::path file = dir.path / "vexa_lists.json";
  write(file, kFixture.substr(0, kFixture.size() - 2));
  LogCapture log;
  EXPECT_TRUE(is_builtin(load_local_lists(file)));
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].level, log::Level::Warn);
  EXPECT_EQ(log.records[0].target, "vexa_core::vexa_lists");
  EXPECT_TRUE(log.records[0].message.starts_with("Unable to parse: EOF while parsing an object at line 1 column"))
      << log.records[0].message;
}

TEST(ListsLoader, RefusedUrlMakesNoAttempt) {
  TempDir dir;
  const fs::path file = dir.path / "vexa_lists.json";
  write(file, kFixture);
  EnvVar url("VEXA_LISTS_URL", "http://192.0.2.1/");
  std::vector<AttemptFailure> seen;
  RetryPolicy policy{3, std::chrono::milliseconds(1), [&seen](const AttemptFailure& f) { seen.push_back(f); }};
  LogCapture log;
  auto result = fetch_remote_lists(file, policy);
  EXPECT_FALSE(result.lists);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].url_refused);
  EXPECT_FALSE(seen[0].will_retry);
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_TRUE(log.records[0].message.starts_with("Could not load remote debloat list: VEXA_LISTS_URL "))
      << log.records[0].message;
  EXPECT_EQ(read(file), kFixture);
}

TEST(ListsLoader, FailingRequestsAreRetriedThenGiveUp) {
  // A bound but not listening socket: connections to its port are refused at once.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  TempDir dir;
  const fs::path file = dir.path / "vexa_lists.json";
  EnvVar url("VEXA_LISTS_URL", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
  std::vector<std::pair<unsigned, bool>> seen;
  RetryPolicy policy{2, std::chrono::milliseconds(1), [&seen](const AttemptFailure& f) {
                       EXPECT_EQ(f.attempts, 3u);
                       EXPECT_FALSE(f.url_refused);
                       seen.emplace_back(f.attempt, f.will_retry);
                     }};
  LogCapture log;
  auto result = fetch_remote_lists(file, policy);
  ::close(sock);
  EXPECT_FALSE(result.lists);
  EXPECT_EQ(seen, (std::vector<std::pair<unsigned, bool>>{{1, true}, {2, true}, {3, false}}));
  ASSERT_EQ(log.records.size(), 3u);
  for (const auto& r : log.records) {
    EXPECT_EQ(r.level, log::Level::Warn);
    EXPECT_TRUE(r.message.starts_with("Could not load remote debloat list: ")) << r.message;
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST(CacheDir, PosixBaseFolderRule) {
  struct Case {
    const char *xdg, *home, *account;
    std::optional<fs::path> base;
  };
  const Case cases[] = {
      {"/x/cache", "/home/u", "/root", fs::path("/x/cache")},
      {"", "/home/u", "/root", fs::path("/home/u/.cache")},
      {"relative/cache", "/home/u", "/root", fs::path("/home/u/.cache")},
      {nullptr, "/home/u", "/root", fs::path("/home/u/.cache")},
      {nullptr, "", "/home/someone", fs::path("/home/someone/.cache")},
      {nullptr, "home", "/home/someone", fs::path("/home/someone/.cache")},
      {nullptr, nullptr, "/srv/acct", fs::path("/srv/acct/.cache")},
      {nullptr, nullptr, "", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::posix_cache_base(c.xdg, c.home, c.account), c.base)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

TEST(CacheDir, CreatedWithItsParents) {
  TempDir dir;
  const fs::path base = dir.path / "a" / "b";
  EXPECT_EQ(make_cache_dir(base), base / "vexa");
  EXPECT_TRUE(fs::is_directory(base / "vexa"));
  EXPECT_EQ(make_cache_dir(base), base / "vexa");  // an existing directory is fine
}

TEST(CacheDir, UnknownBaseStopsTheProgram) {
  try {
    make_cache_dir(std::nullopt);
    FAIL() << "no error";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "Can't detect cache dir");
  }
}

TEST(CacheDir, CreationFailureIsLoggedThenStopsWithTheSystemText) {
  TempDir dir;
  write(dir.path / "blocker", "a file where a folder is needed");
  const fs::path base = dir.path / "blocker" / "sub";
  LogCapture log;
  try {
    make_cache_dir(base);
    FAIL() << "no error";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), std::make_error_code(std::errc::not_a_directory).message());
  }
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].level, log::Level::Error);
  EXPECT_EQ(log.records[0].target, "vexa_core::utils");
  EXPECT_EQ(log.records[0].message, "Can't create directory: " + (base / "vexa").string());
}
