// Tests of the change journal: records written and read back, bad lines, batches and the choice of undo.
#include "core/journal/journal.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>

#include "core/journal/batches.hpp"

namespace {

namespace journal = vexa_core::journal;
using vexa_core::adb::PackageState;

journal::Record rec(std::string batch, std::string serial, std::string package, journal::Phase phase,
                    PackageState before = PackageState::Enabled, PackageState action = PackageState::Uninstalled) {
  journal::Record r;
  r.time = "2026-12-14T00:20:00Z";
  r.batch = std::move(batch);
  r.command = "uninstall";
  r.serial = std::move(serial);
  r.model = "Google Pixel 7";
  r.package = std::move(package);
  r.before = before;
  r.action = action;
  r.phase = phase;
  if (phase == journal::Phase::Before) {
    r.step = "change";
    r.line = "pm uninstall --user 0 " + r.package;
  } else {
    r.outcome = "changed";
    r.after = action;
  }
  return r;
}

class JournalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vexa-journal-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    file_ = dir_ / "vexa" / "journal.jsonl";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_, file_;
};

TEST_F(JournalFile, RecordsRoundTripWithHostileTexts) {
  auto j = journal::Journal::open(file_);
  ASSERT_TRUE(j) << j.error();
  auto r = rec("b1", "S\"1\\", "com.a.b", journal::Phase::After);
  r.model = "M\x01od\n\xFF";
  r.undoes = "b0";
  r.message = "Failure [X]\nTip";
  ASSERT_TRUE(j->append(r));
  ASSERT_TRUE(j->append(rec("b1", "S1", "com.a.c", journal::Phase::Before, PackageState::Disabled)));
  auto read = journal::read(file_);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->records.size(), 2u);
  EXPECT_EQ(read->skipped, 0u);
  const auto& back = read->records[0];
  EXPECT_EQ(back.serial, "S\"1\\");
  EXPECT_EQ(back.model, "M\x01od\n\xEF\xBF\xBD");
  EXPECT_EQ(back.undoes, "b0");
  EXPECT_EQ(back.message, "Failure [X]\nTip");
  EXPECT_EQ(back.after, PackageState::Uninstalled);
  EXPECT_EQ(back.phase, journal::Phase::After);
  EXPECT_EQ(read->records[1].before, PackageState::Disabled);
  EXPECT_EQ(read->records[1].line, "pm uninstall --user 0 com.a.c");
}

TEST_F(JournalFile, BadLinesAreCountedAndATornTailDoesNotSwallowTheNextRecord) {
  auto j = journal::Journal::open(file_);
  ASSERT_TRUE(j);
  ASSERT_TRUE(j->append(rec("b1", "S1", "com.a.b", journal::Phase::Before)));
  const std::string good = journal::to_json_line(rec("b1", "S1", "com.a.b", journal::Phase::After));
  {
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    out << "garbage\n"
        << R"({"v":1,"time":"t"})"
        << "\n"  // a record with members missing
        << R"({"v":2,"time":"t"})"
        << "\n"                              // a version this program does not know
        << good.substr(0, good.size() / 2);  // torn by a crash
  }
  ASSERT_TRUE(j->append(rec("b2", "S1", "com.a.c", journal::Phase::Before)));
  auto read = journal::read(file_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->skipped, 4u);
  ASSERT_EQ(read->records.size(), 2u);
  EXPECT_EQ(read->records[1].batch, "b2");
}

#ifndef _WIN32
TEST_F(JournalFile, OnlyAMissingJournalIsEmptyAndOnlyARegularFileIsOpened) {
  EXPECT_TRUE(journal::read(file_)->records.empty()) << "a journal not written yet holds nothing";
  std::filesystem::create_directories(file_.parent_path());
  // A symlink loop cannot be read: an error, not "nothing recorded".
  std::filesystem::create_symlink(file_, file_);
  auto looped = journal::read(file_);
  ASSERT_FALSE(looped);
  EXPECT_TRUE(looped.error().starts_with("Can't read the change journal " + file_.string() + ": ")) << looped.error();
  std::filesystem::remove(file_);
  // Neither a FIFO nor a device is opened for appending (a FIFO would block the open for ever).
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  auto fifo = journal::Journal::open(file_);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "Can't open " + file_.string() + ": not a regular file");
  std::filesystem::remove(file_);
  std::filesystem::create_symlink("/dev/null", file_);
  EXPECT_FALSE(journal::Journal::open(file_));
}
#endif

// One batch of many packages groups in one pass: each package once, in order, with its outcome and
// whether its data was erased.
TEST(JournalBatches, ABatchOfManyPackagesGroupsEveryPackageOnce) {
  constexpr std::size_t kPackages = 20000;
  std::vector<journal::Record> records;
  records.reserve(kPackages * 2 + 1);
  for (std::size_t i = 0; i < kPackages; ++i) {
    const std::string name = "com.p" + std::to_string(i) + ".app";
    records.push_back(rec("big", "S1", name, journal::Phase::Before));
    records.push_back(rec("big", "S1", name, journal::Phase::After));
  }
  records.push_back(rec("big", "S1", "com.p7.app", journal::Phase::Before));
  records.back().line = "pm clear --user 0 com.p7.app";
  const auto batches = journal::group_batches(records);
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].changes.size(), kPackages);
  for (std::size_t i = 0; i < kPackages; ++i) {
    const auto& c = batches[0].changes[i];
    ASSERT_EQ(c.package, "com.p" + std::to_string(i) + ".app");
    ASSERT_TRUE(c.judged);
    ASSERT_EQ(c.data_cleared, i == 7) << c.package;
  }
}

TEST(JournalBatches, UndoChoosesTheLatestBatchOfTheDeviceThatIsNotUndone) {
  using journal::Phase;
  std::vector<journal::Record> records = {
      rec("b1", "S1", "com.a.one", Phase::Before),  rec("b1", "S1", "com.a.one", Phase::After),
      rec("b1", "S1", "com.a.two", Phase::Before),  // no outcome: unknown
      rec("b2", "S2", "com.a.one", Phase::Before),  rec("b3", "S1", "com.a.three", Phase::Before),
      rec("b3", "S1", "com.a.three", Phase::After),
  };
  auto batches = journal::group_batches(records);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_FALSE(batches[0].changes[1].judged);

  auto chosen = journal::choose_undo_batch(batches, "S1", std::nullopt, std::nullopt);
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)->id, "b3");

  // Once b3 is undone, b1 is next; the undo batch itself is never chosen.
  auto undo = rec("b4", "S1", "com.a.three", Phase::After, PackageState::Uninstalled, PackageState::Enabled);
  undo.undoes = "b3";
  records.push_back(undo);
  batches = journal::group_batches(records);
  chosen = journal::choose_undo_batch(batches, "S1", std::nullopt, std::nullopt);
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)->id, "b1");
  auto items = journal::undo_items(**chosen);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].package, "com.a.two");  // last change first
  EXPECT_TRUE(items[0].outcome_unknown);
  EXPECT_EQ(items[1].target, PackageState::Enabled);

  const struct {
    std::string serial;
    std::optional<std::uint16_t> user;
    std::optional<std::string> id;
    std::string error;
  } refused[] = {
      {"S1", std::nullopt, "b2",
       "Batch b2 was recorded on device S2 (Google Pixel 7), not on S1; connect that device or choose it with "
       "--device"},
      {"S1", std::uint16_t{10}, "b1", "Batch b1 was recorded for user 0, not user 10"},
      {"S1", std::nullopt, "nope", "No batch nope in the change journal"},
      {"S3", std::nullopt, std::nullopt,
       "Nothing to undo on device S3: the change journal holds no change there that is not undone"},
  };
  for (const auto& c : refused) {
    auto r = journal::choose_undo_batch(batches, c.serial, c.user, c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
