// Tests of the file helpers: directory creation, whole-file reads and atomic replacement.
#include "core/utils/fs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <random>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace vexa_core::utils;
namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  // A new folder of its own under the temporary folder, on every system.
  TempDir() {
    std::random_device random;
    do path = fs::temp_directory_path() / ("vexa-fs-" + std::to_string(random()));
    while (!fs::create_directory(path));
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(Fs, CreateDirAll) {
  TempDir dir;
  EXPECT_TRUE(create_dir_all(dir.path / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(dir.path / "a" / "b" / "c"));
  EXPECT_TRUE(create_dir_all(dir.path / "a" / "b"));  // existing
  std::ofstream(dir.path / "file") << "x";
  auto blocked = create_dir_all(dir.path / "file");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error());
  EXPECT_FALSE(create_dir_all(dir.path / "file" / "below"));
}

TEST(Fs, ReadFileWholeOrAnError) {
  TempDir dir;
  const std::string bytes("line\r\nwith\0nul\xFF", 15);
  std::ofstream(dir.path / "f", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(read_file(dir.path / "f").value(), bytes);
  std::ofstream(dir.path / "empty");
  EXPECT_EQ(read_file(dir.path / "empty").value(), "");
  EXPECT_EQ(read_file(dir.path / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(read_file(dir.path));
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read_file(dir.path / "fifo"));  // refused, not waited on
#endif
}

TEST(Fs, ReadFileRefusesAFileOverTheSizeLimitBeforeReadingIt) {
  TempDir dir;
  std::ofstream(dir.path / "ten", std::ios::binary) << "0123456789";
  EXPECT_EQ(read_file(dir.path / "ten", 10).value(), "0123456789");
  EXPECT_EQ(read_file(dir.path / "ten", 9).error(), std::errc::file_too_large);
  // A sparse file announces a size far beyond what could be allocated: it is refused by its size.
  std::ofstream(dir.path / "huge");
  fs::resize_file(dir.path / "huge", std::uintmax_t{3} << 30);
  EXPECT_EQ(read_file(dir.path / "huge", 1u << 20).error(), std::errc::file_too_large);
}

TEST(Fs, WriteFileAtomicCreatesAndReplaces) {
  TempDir dir;
  const fs::path file = dir.path / "cache.json";
  ASSERT_TRUE(write_file_atomic(file, "first"));
  EXPECT_EQ(read(file), "first");
#ifndef _WIN32
  ::chmod(file.c_str(), 0640);
#endif
  ASSERT_TRUE(write_file_atomic(file, std::string(100000, 'x')));
  EXPECT_EQ(read(file), std::string(100000, 'x'));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions are kept
#endif
  ASSERT_TRUE(write_file_atomic(file, ""));
  EXPECT_EQ(read(file), "");
  EXPECT_EQ(entries(dir.path), 1u);  // no temporary file left behind
}

TEST(Fs, WriteFileAtomicFailureLeavesNothingBehind) {
  TempDir dir;
  // The target is a directory: the rename fails after the temporary file was written.
  fs::create_directory(dir.path / "taken");
  auto failed = write_file_atomic(dir.path / "taken", "data");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("taken"), std::string::npos) << failed.error();
  EXPECT_TRUE(fs::is_directory(dir.path / "taken"));
  EXPECT_EQ(entries(dir.path), 1u);

  // The folder does not exist.
  auto no_dir = write_file_atomic(dir.path / "missing" / "f", "data");
  ASSERT_FALSE(no_dir);
#ifdef _WIN32
  // The system's own text, which names a missing path in its own words.
  const std::string missing = std::system_category().message(ERROR_PATH_NOT_FOUND);
#else
  const std::string missing = std::make_error_code(std::errc::no_such_file_or_directory).message();
#endif
  EXPECT_NE(no_dir.error().find(missing), std::string::npos) << no_dir.error();
}

#ifndef _WIN32
// Both need a second process holding a lock, made with fork.
TEST(Fs, WriteFileAtomicRemovesTemporariesOfKilledWritesOnly) {
  TempDir dir;
  const fs::path target = dir.path / "list.json";
  auto make = [&](const std::string& name) {
    std::ofstream(dir.path / name) << "partial";
    return dir.path / name;
  };
  // Left by writes that were killed: nobody holds their lock.
  make(".list.json.a1B2c3");
  make(".list.json.ZZZZZZ");
  // Not of this file's pattern: kept.
  make(".list.json.short");
  make(".other.json.a1B2c3");
  make("list.json.a1B2c3");
  // Of a write still running in another process: it holds the lock, so it is kept.
  const fs::path running = make(".list.json.Run999");
  const pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(running.c_str(), O_RDONLY);
    ::flock(fd, LOCK_EX);
    ::pause();
    ::_exit(0);
  }
  while (true) {  // until the child holds the lock
    int fd = ::open(running.c_str(), O_RDONLY);
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    if (taken) break;
    ::usleep(1000);
  }

  ASSERT_TRUE(write_file_atomic(target, "new"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".list.json.Run999", ".list.json.short", ".other.json.a1B2c3", "list.json",
                                             "list.json.a1B2c3"}));
  EXPECT_EQ(read(target), "new");
}

TEST(Fs, FileLockExcludesOtherProcesses) {
  TempDir dir;
  const fs::path lock_path = dir.path / "f.lock";
  FileLock lock(lock_path);
  ASSERT_TRUE(lock.held());
  int fd = ::open(lock_path.c_str(), O_RDONLY);
  // flock locks belong to the open file description: a second one is refused while held.
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}
#endif
