// Tests of the adb runner against small stand-in adb scripts placed first on PATH.
#include "core/adb/runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.hpp"

using namespace vexa_core;
namespace fs = std::filesystem;

namespace {

// Puts an executable "adb" with the given shell body first on PATH for the test's lifetime.
class FakeAdb {
 public:
  explicit FakeAdb(const std::string& body) {
    dir_ = fs::temp_directory_path() / ("vexa-runner-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_);
    if (!body.empty()) {
      std::ofstream(dir_ / "adb") << "#!/bin/sh\n" << body << "\n";
      fs::permissions(dir_ / "adb", fs::perms::owner_all);
    }
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.string() + (body.empty() ? "" : ":" + old_path_)).c_str(), 1);
  }
  ~FakeAdb() {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  fs::path dir() const { return dir_; }

 private:
  static inline int counter_ = 0;
  fs::path dir_;
  std::string old_path_;
};

struct Records {
  std::vector<std::string> lines;
  Records() {
    log::set_sink(
        [this](log::Level l, std::string_view, std::string_view m) {
          lines.push_back(std::string(log::level_name(l)) + " " + std::string(m));
        },
        log::Level::Info);
  }
  ~Records() { log::set_sink({}, log::Level::Info); }
};

adb::AdbResult run(std::vector<std::string> args) {
  auto call = adb::AdbCall::create();
  for (auto& a : args) call.arg(a);
  return call.run();
}

}  // namespace

TEST(Runner, MissingAdbIsALaunchFailureWithErrorRecord) {
  FakeAdb none("");  // PATH holds only an empty folder
  Records records;
  auto r = run({"devices"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Cannot run ADB, likely not found");
  ASSERT_EQ(records.lines.size(), 2u);
  EXPECT_EQ(records.lines[0], "INFO Ran command: adb devices");
  EXPECT_EQ(records.lines[1], "ERROR ADB: No such file or directory");
}

TEST(Runner, JudgesExitStatusAndPicksTheFailureText) {
  struct Case {
    const char* body;
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {"echo 'Failure [DELETE_FAILED_INTERNAL_ERROR]'; echo 'warning' >&2; exit 1", false,
       "Failure [DELETE_FAILED_INTERNAL_ERROR]"},
      {"echo 'adb: device offline' >&2; exit 1", false, "adb: device offline"},
      {"echo '  ' ; echo ' error text ' >&2; exit 3", false, " error text"},
      {"echo 'ignored' >&2; exit 0", true, ""},
      {"printf '34\\r\\n'", true, "34"},
      {"printf '  word  \\n'", true, "  word"},
      {"printf 'a\\377b\\n'", true,
       "a\xEF\xBF\xBD"
       "b"},
      {"printf 'x\\342\\200\\203\\n'", true, "x"},  // trailing EM SPACE is Unicode white space
      {"kill -9 $$", false, ""},
  };
  for (const auto& c : cases) {
    FakeAdb fake(c.body);
    auto r = run({"shell", "x"});
    EXPECT_EQ(r.has_value(), c.ok) << c.body;
    EXPECT_EQ(r.has_value() ? *r : r.error(), c.text) << c.body;
  }
}

TEST(Runner, PassesArgumentsUnsplitAndStdinEmpty) {
  FakeAdb fake("for a in \"$@\"; do printf '[%s]' \"$a\"; done; cat; echo");
  auto call = adb::AdbCall::create();
  call.for_device("").arg("pm uninstall --user 0 com.a.b");
  EXPECT_EQ(*call.run(), "[shell][pm uninstall --user 0 com.a.b]");
  auto with_serial = adb::AdbCall::create();
  with_serial.for_device("127.0.0.1:5555").pm().arg("list").arg("users");
  EXPECT_EQ(*with_serial.run(), "[-s][127.0.0.1:5555][shell][pm][list][users]");
}

TEST(Runner, DrainsLargeOutputOnBothStreamsWithoutBlocking) {
  // 2 MB on each stream, interleaved: a runner that reads one pipe at a time would deadlock.
  FakeAdb fake(
      "i=0; while [ $i -lt 32 ]; do head -c 65536 /dev/zero | tr '\\0' o; head -c 65536 /dev/zero | tr '\\0' e >&2; "
      "i=$((i+1)); done; exit 1");
  auto r = run({"shell", "big"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().size(), 32u * 65536u);
  EXPECT_EQ(r.error().find_first_not_of('o'), std::string::npos);
}

TEST(Runner, StopsReadingSoonAfterAdbExitsWhileItsChildHoldsTheOutput) {
  // What an adb that starts its server can do: the child keeps both pipes open for a minute.
  // The answer is what adb itself wrote; the command does not wait for the child.
  FakeAdb fake("echo partial; (sleep 60) & exit 0");
  EXPECT_EQ(*run({"shell", "x"}), "partial");
  FakeAdb failing("echo oops >&2; (sleep 60) & exit 3");
  EXPECT_EQ(run({"shell", "x"}), adb::AdbResult(std::unexpect, "oops"));
}

TEST(Runner, OutputOfAChildThatRunsLongIsReadWhole) {
  // No time limit while adb itself runs, however slowly it writes.
  FakeAdb fake("for i in 1 2 3; do echo line$i; sleep 0.3; done");
  EXPECT_EQ(*run({"shell", "x"}), "line1\nline2\nline3");
}
