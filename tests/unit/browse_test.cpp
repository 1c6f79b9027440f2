// Tests of the picker without a terminal: key decoding, the model's keys in every mode, filters,
// marks, the review, quitting, scrolling through many packages, and the drawn screen's widths.
#include <gtest/gtest.h>

#include <regex>

#include "cli/browse_model.hpp"
#include "cli/browse_view.hpp"
#include "cli/term_keys.hpp"
#include "core/utils/width.hpp"

using namespace vexa_cli;
using browse::Command;
using browse::Mode;
using browse::Model;
using browse::Row;
using term::Key;
using term::KeyCode;
using vexa_core::adb::PackageState;
using vexa_core::vexa_lists::ListKind;
using vexa_core::vexa_lists::Package;
using vexa_core::vexa_lists::Removal;

namespace {

Package entry(Removal removal, ListKind list, std::string_view description) {
  Package p;
  p.removal = removal;
  p.list = list;
  p.description = description;
  return p;
}

const Package kBloat = entry(Removal::Recommended, ListKind::Oem, "Preloaded game store. Safe to remove.");
const Package kCamera = entry(Removal::Advanced, ListKind::Aosp, "The stock Camera app.");
const Package kCore = entry(Removal::Unsafe, ListKind::Aosp, "System interface: status bar and navigation.");
const Package kWallet = entry(Removal::Expert, ListKind::Google, "Payment wallet; stored cards go with it.");

// A small phone: listed and unlisted packages in every state, given in no particular order.
std::vector<Row> phone() {
  return {
      {"com.android.systemui", PackageState::Enabled, &kCore},
      {"com.vendor.gamestore", PackageState::Enabled, &kBloat},
      {"com.example.unknown", PackageState::Disabled, nullptr},
      {"com.android.camera2", PackageState::Enabled, &kCamera},
      {"com.vendor.bloat.old", PackageState::Uninstalled, &kBloat},
      {"com.google.wallet", PackageState::Disabled, &kWallet},
      {"com.vendor.adware", PackageState::Enabled, &kBloat},
  };
}

std::vector<std::string> shown(const Model& m) {
  std::vector<std::string> names;
  for (auto i : m.visible()) names.push_back(m.rows()[i].name);
  return names;
}

Command press(Model& m, std::u32string_view keys) {
  Command last = Command::None;
  for (char32_t c : keys) last = m.handle(term::key(c));
  return last;
}

Command press(Model& m, KeyCode code) { return m.handle(term::key(code)); }

std::string at_cursor(const Model& m) { return m.current() ? m.current()->name : ""; }

}  // namespace

TEST(BrowseKeys, DecodesBytesIntoKeys) {
  struct Case {
    std::string bytes;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"ab", {term::key(U'a'), term::key(U'b')}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D",
       {term::key(KeyCode::Up), term::key(KeyCode::Down), term::key(KeyCode::Right), term::key(KeyCode::Left)}},
      {"\x1bOA\x1bOH\x1bOF", {term::key(KeyCode::Up), term::key(KeyCode::Home), term::key(KeyCode::End)}},
      {"\x1b[5~\x1b[6~\x1b[1~\x1b[4~\x1b[3~",
       {term::key(KeyCode::PageUp), term::key(KeyCode::PageDown), term::key(KeyCode::Home), term::key(KeyCode::End),
        term::key(KeyCode::Delete)}},
      {"\x1b[1;5A", {term::key(KeyCode::Up)}},  // with a modifier
      {"\x1b[99~x", {term::key(U'x')}},         // an unknown sequence is dropped
      {"\r\n\x7f\x08\t\x03\x15\x0c",
       {term::key(KeyCode::Enter), term::key(KeyCode::Enter), term::key(KeyCode::Backspace),
        term::key(KeyCode::Backspace), term::key(KeyCode::Tab), term::key(KeyCode::CtrlC), term::key(KeyCode::CtrlU),
        term::key(KeyCode::CtrlL)}},
      {"\x1bq", {term::key(KeyCode::Escape), term::key(U'q')}},
      {"\xC3\xA9\xE6\xBC\xA2", {term::key(U'é'), term::key(U'漢')}},
      {"\x01\x1a\xFFz", {term::key(U'z')}},  // other control bytes and stray bytes are dropped
  };
  for (const auto& c : cases) {
    term::KeyDecoder d;
    std::vector<Key> keys;
    d.feed(c.bytes, keys);
    EXPECT_FALSE(d.pending());
    EXPECT_EQ(keys, c.keys) << c.bytes;
  }
}

TEST(BrowseKeys, WaitsForTheRestOfASequenceAndTakesALoneEscapeOnFlush) {
  term::KeyDecoder d;
  std::vector<Key> keys;
  d.feed("\x1b", keys);
  EXPECT_TRUE(d.pending());
  d.feed("[", keys);
  EXPECT_TRUE(keys.empty());
  d.feed("B\xE6\xBC", keys);  // a character cut between two reads
  EXPECT_EQ(keys, std::vector<Key>{term::key(KeyCode::Down)});
  d.feed("\xA2", keys);
  EXPECT_EQ(keys.back(), term::key(U'漢'));
  keys.clear();
  d.feed("\x1b", keys);
  d.flush(keys);
  EXPECT_EQ(keys, std::vector<Key>{term::key(KeyCode::Escape)});
  EXPECT_FALSE(d.pending());
}

TEST(BrowseModel, SortsByRatingThenNameAndMovesWithinTheList) {
  Model m(phone());
  EXPECT_EQ(shown(m), (std::vector<std::string>{"com.vendor.adware", "com.vendor.bloat.old", "com.vendor.gamestore",
                                                "com.android.camera2", "com.google.wallet", "com.android.systemui",
                                                "com.example.unknown"}));
  EXPECT_EQ(at_cursor(m), "com.vendor.adware");
  press(m, KeyCode::Up);  // stays at the top
  EXPECT_EQ(m.cursor(), 0u);
  press(m, U"jj");
  EXPECT_EQ(at_cursor(m), "com.vendor.gamestore");
  press(m, U"k");
  press(m, KeyCode::Down);
  EXPECT_EQ(m.cursor(), 2u);
  press(m, KeyCode::End);
  EXPECT_EQ(at_cursor(m), "com.example.unknown");
  press(m, KeyCode::Down);
  EXPECT_EQ(m.cursor(), 6u);
  press(m, U"g");
  EXPECT_EQ(m.cursor(), 0u);
  press(m, U"G");
  EXPECT_EQ(m.cursor(), 6u);
  press(m, KeyCode::Home);
  EXPECT_EQ(m.cursor(), 0u);
}

TEST(BrowseModel, FilterKeysStepThroughTheirValues) {
  Model m(phone());
  struct Step {
    std::u32string keys;
    std::vector<std::string> names;
  };
  const Step steps[] = {
      {U"s", {"com.vendor.adware", "com.vendor.gamestore", "com.android.camera2", "com.android.systemui"}},  // enabled
      {U"s", {"com.google.wallet", "com.example.unknown"}},                                                  // disabled
      {U"s", {"com.vendor.bloat.old"}},                                                // uninstalled
      {U"sr", {"com.vendor.adware", "com.vendor.bloat.old", "com.vendor.gamestore"}},  // all states, Recommended
      {U"r", {"com.android.camera2"}},                                                 // Advanced
      {U"rrr", {"com.example.unknown"}},                                               // Expert, Unsafe, Unlisted
      {U"r",
       {"com.vendor.adware", "com.vendor.bloat.old", "com.vendor.gamestore", "com.android.camera2", "com.google.wallet",
        "com.android.systemui", "com.example.unknown"}},        // all again
      {U"l", {"com.android.camera2", "com.android.systemui"}},  // aosp
      {U"ss", {}},                                              // aosp and disabled: none
      {U"f",
       {"com.vendor.adware", "com.vendor.bloat.old", "com.vendor.gamestore", "com.android.camera2", "com.google.wallet",
        "com.android.systemui", "com.example.unknown"}},  // every filter cleared
  };
  for (const auto& step : steps) {
    press(m, step.keys);
    EXPECT_EQ(shown(m), step.names) << std::string(step.keys.begin(), step.keys.end());
  }
  EXPECT_EQ(m.filters(), browse::Filters{});
}

TEST(BrowseModel, SearchFiltersAsYouTypeEnterKeepsItEscapeCancelsIt) {
  Model m(phone());
  press(m, U"/");
  EXPECT_EQ(m.mode(), Mode::Search);
  press(m, U"CAMERA");  // names and descriptions, in any case
  EXPECT_EQ(shown(m), std::vector<std::string>{"com.android.camera2"});
  press(m, KeyCode::Enter);
  EXPECT_EQ(m.mode(), Mode::List);
  EXPECT_EQ(m.filters().search, "CAMERA");

  press(m, U"/");
  press(m, KeyCode::CtrlU);
  press(m, U"safe");  // in a description only
  EXPECT_EQ(shown(m), (std::vector<std::string>{"com.vendor.adware", "com.vendor.bloat.old", "com.vendor.gamestore"}));
  press(m, KeyCode::Backspace);
  press(m, KeyCode::Backspace);
  EXPECT_EQ(m.search_field(), "sa");
  press(m, KeyCode::Escape);  // back to the search before the field was opened
  EXPECT_EQ(m.mode(), Mode::List);
  EXPECT_EQ(m.filters().search, "CAMERA");
  EXPECT_EQ(shown(m), std::vector<std::string>{"com.android.camera2"});

  // Keys typed into the field are text, not commands.
  press(m, U"/");
  press(m, KeyCode::CtrlU);
  EXPECT_EQ(press(m, U"q"), Command::None);
  EXPECT_EQ(m.search_field(), "q");
  press(m, KeyCode::Enter);
  EXPECT_TRUE(shown(m).empty());
  EXPECT_EQ(m.current(), nullptr);
  press(m, KeyCode::Escape);  // Escape in the list drops the search
  EXPECT_EQ(shown(m).size(), 7u);
}

TEST(BrowseModel, MarksEachActionRefusesTheStateAlreadyThereAndClears) {
  Model m(phone());
  press(m, U"x");  // adware: uninstall, and the cursor moves on
  EXPECT_EQ(m.mark_of("com.vendor.adware"), PackageState::Uninstalled);
  EXPECT_EQ(at_cursor(m), "com.vendor.bloat.old");
  press(m, U"x");  // already uninstalled: refused, with a message
  EXPECT_FALSE(m.mark_of("com.vendor.bloat.old"));
  EXPECT_EQ(m.message(), "com.vendor.bloat.old is already Uninstalled");
  press(m, U"e");  // restore it instead
  EXPECT_EQ(m.mark_of("com.vendor.bloat.old"), PackageState::Enabled);
  press(m, U"d");
  EXPECT_EQ(m.mark_of("com.vendor.gamestore"), PackageState::Disabled);
  EXPECT_EQ(m.mark_count(), 3u);
  press(m, U"k");
  press(m, U"c");
  EXPECT_FALSE(m.mark_of("com.vendor.gamestore"));
  press(m, U"k");
  press(m, U" ");  // Space marks an unmarked package to uninstall...
  EXPECT_EQ(m.mark_of("com.vendor.gamestore"), PackageState::Uninstalled);
  press(m, U"k");
  press(m, U" ");  // ...and clears an existing mark
  EXPECT_FALSE(m.mark_of("com.vendor.gamestore"));
  press(m, U"C");
  EXPECT_EQ(m.mark_count(), 0u);
  EXPECT_EQ(m.message(), "Cleared 2 mark(s)");
}

TEST(BrowseModel, RecommendedKeyMarksOnlyEnabledRecommendedPackagesWhateverTheFilters) {
  Model m(phone());
  press(m, U"ss");  // only disabled ones shown
  press(m, U"R");
  EXPECT_EQ(m.mark_count(), 2u);
  EXPECT_EQ(m.mark_of("com.vendor.adware"), PackageState::Uninstalled);
  EXPECT_EQ(m.mark_of("com.vendor.gamestore"), PackageState::Uninstalled);
  EXPECT_FALSE(m.mark_of("com.vendor.bloat.old"));  // uninstalled already
  EXPECT_FALSE(m.mark_of("com.android.camera2"));   // Advanced
  EXPECT_EQ(m.message(), "Marked 2 enabled Recommended package(s) to uninstall");
}

TEST(BrowseModel, ReviewListsThePlanInScreenOrderAndOnlyYesSendsIt) {
  Model m(phone());
  EXPECT_EQ(press(m, U"a"), Command::None);  // nothing marked: no review
  EXPECT_EQ(m.mode(), Mode::List);
  EXPECT_EQ(m.message(), "Nothing is marked: x uninstall, d disable, e restore");

  press(m, KeyCode::End);
  press(m, U"kx");  // systemui (Unsafe)
  press(m, U"gx");  // adware
  press(m, U"G");
  press(m, U"e");  // unknown: restore
  const auto plan = m.plan();
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].package, "com.vendor.adware");
  EXPECT_EQ(plan[1].package, "com.android.systemui");
  EXPECT_EQ(plan[1].removal, Removal::Unsafe);
  EXPECT_EQ(plan[1].from, PackageState::Enabled);
  EXPECT_EQ(plan[2].target, PackageState::Enabled);

  press(m, KeyCode::Enter);
  EXPECT_EQ(m.mode(), Mode::Review);
  for (char32_t c : std::u32string_view(U"xdeRCq")) {  // no other key sends or changes the plan
    Model copy = m;
    EXPECT_EQ(copy.handle(term::key(c)), Command::None);
    EXPECT_EQ(copy.plan().size(), 3u);
  }
  press(m, KeyCode::Down);
  EXPECT_EQ(m.review_top(), 1u);
  EXPECT_EQ(press(m, U"y"), Command::Apply);
  press(m, KeyCode::Escape);
  EXPECT_EQ(m.mode(), Mode::List);
  EXPECT_EQ(m.mark_count(), 3u);  // going back keeps the marks
}

TEST(BrowseModel, QuitAsksOnlyWhenMarksArePendingAndCtrlCLeavesFromEveryMode) {
  Model m(phone());
  EXPECT_EQ(press(m, U"q"), Command::Quit);
  press(m, U"x");
  EXPECT_EQ(press(m, U"q"), Command::None);
  EXPECT_EQ(m.mode(), Mode::ConfirmQuit);
  EXPECT_EQ(press(m, U"n"), Command::None);
  EXPECT_EQ(m.mode(), Mode::List);
  EXPECT_EQ(m.mark_count(), 1u);
  press(m, U"q");
  EXPECT_EQ(press(m, U"y"), Command::Quit);

  Model fresh(phone());
  fresh.handle(term::key(U'x'));
  const std::u32string_view into_mode[] = {U"", U"/", U"?", U"a", U"q"};
  for (auto keys : into_mode) {
    Model each = fresh;
    press(each, keys);
    EXPECT_EQ(each.handle(term::key(KeyCode::CtrlC)), Command::Interrupt) << static_cast<int>(each.mode());
  }
}

TEST(BrowseModel, HelpUndoAndResultModes) {
  Model m(phone());
  press(m, U"?");
  EXPECT_EQ(m.mode(), Mode::Help);
  press(m, U"x");  // any key leaves help, and does nothing else
  EXPECT_EQ(m.mode(), Mode::List);
  EXPECT_EQ(m.mark_count(), 0u);

  EXPECT_EQ(press(m, U"u"), Command::OfferUndo);
  m.offer_undo({"20261214-002000-3fa9c1", "browse", 2});
  EXPECT_EQ(m.mode(), Mode::ConfirmUndo);
  EXPECT_EQ(press(m, U"n"), Command::None);
  EXPECT_EQ(m.message(), "Undo cancelled");
  press(m, U"u");
  m.offer_undo({"20261214-002000-3fa9c1", "browse", 2});
  EXPECT_EQ(press(m, U"y"), Command::Undo);

  m.show_results({{"com.vendor.adware", PackageState::Enabled, PackageState::Uninstalled, PackageState::Uninstalled,
                   browse::ItemResult::Status::Done, ""}},
                 "Batch b: 1 changed");
  EXPECT_EQ(m.mode(), Mode::Result);
  EXPECT_EQ(press(m, U"u"), Command::OfferUndo);
  m.show_results({}, "again");
  press(m, KeyCode::Escape);
  EXPECT_EQ(m.mode(), Mode::List);
  EXPECT_EQ(m.message(), "");
}

TEST(BrowseModel, NewStatesDropReachedMarksAndKeepTheCursorOnItsPackage) {
  Model m(phone());
  press(m, U"xx");  // adware, then bloat.old refused (already uninstalled)
  press(m, U"jx");  // gamestore
  press(m, U"kk");
  ASSERT_EQ(at_cursor(m), "com.vendor.bloat.old");
  auto rows = phone();
  rows[1].state = PackageState::Uninstalled;  // gamestore reached; adware did not
  m.replace_states(rows);
  EXPECT_FALSE(m.mark_of("com.vendor.gamestore"));
  EXPECT_EQ(m.mark_of("com.vendor.adware"), PackageState::Uninstalled);
  EXPECT_EQ(at_cursor(m), "com.vendor.bloat.old");
  EXPECT_EQ(m.rows()[2].state, PackageState::Uninstalled);
}

TEST(BrowseModel, ScrollsAThousandPackagesKeepingTheCursorOnScreen) {
  std::vector<Row> rows;
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "com.example.p%04d", i);
    rows.push_back({name, i % 3 == 0 ? PackageState::Disabled : PackageState::Enabled, &kBloat});
  }
  Model m(std::move(rows));
  m.set_page(20);
  auto on_screen = [&] { return m.cursor() >= m.top() && m.cursor() < m.top() + 20; };
  press(m, KeyCode::End);
  EXPECT_EQ(m.cursor(), 999u);
  EXPECT_EQ(m.top(), 980u);
  press(m, KeyCode::PageUp);
  EXPECT_EQ(m.cursor(), 980u);
  EXPECT_TRUE(on_screen());
  for (int i = 0; i < 60; ++i) press(m, KeyCode::PageUp);
  EXPECT_EQ(m.cursor(), 0u);
  EXPECT_EQ(m.top(), 0u);
  for (int i = 0; i < 25; ++i) press(m, KeyCode::Down);
  EXPECT_EQ(m.top(), 6u);
  EXPECT_TRUE(on_screen());
  press(m, KeyCode::PageDown);
  EXPECT_EQ(m.cursor(), 44u);
  EXPECT_TRUE(on_screen());

  // A filter keeps the cursor on its package when it still shows.
  ASSERT_EQ(at_cursor(m), "com.example.p0044");
  press(m, U"s");  // enabled: every third one hidden
  EXPECT_EQ(at_cursor(m), "com.example.p0044");
  EXPECT_EQ(m.visible().size(), 666u);
  EXPECT_TRUE(on_screen());

  // A taller screen shows more at the end rather than empty lines.
  press(m, KeyCode::End);
  m.set_page(100);
  EXPECT_EQ(m.top(), 566u);
  press(m, U"/");
  press(m, U"p09");
  EXPECT_EQ(m.visible().size(), 66u);
  EXPECT_EQ(m.top(), 0u);
}

TEST(BrowseView, EveryLineIsExactlyAsWideAsTheTerminalInEverySize) {
  // Descriptions with wide and combining characters, and a long name.
  static const Package kWideText =
      entry(Removal::Expert, ListKind::Misc,
            "漢字のアプリ with e\xCC\x81 and\ta tab, emoji \xF0\x9F\x98\x80 repeated 漢字漢字漢字漢字漢字漢字");
  auto rows = phone();
  rows.push_back(
      {"com.example.an.extremely.long.package.name.that.does.not.fit.anywhere", PackageState::Enabled, &kWideText});
  const std::regex sgr("\x1b\\[[0-9;]*m");
  const std::regex colour_code("\x1b\\[[0-9;]*3[0-7]");
  const term::Size sizes[] = {{24, 80}, {50, 200}, {10, 40}, {5, 20}, {40, 119}, {40, 120}};
  const std::u32string_view screens[] = {U"", U"/漢", U"xjxa", U"?", U"xq", U"G"};
  for (const auto size : sizes) {
    for (auto keys : screens) {
      for (bool colour : {true, false}) {
        Model m(rows);
        press(m, keys);
        m.set_page(browse::list_lines(size));
        browse::ViewInfo info{"Google Pixel 7 (SIM001)", 0, colour, "", nullptr};
        const auto lines = browse::render(m, size, info);
        ASSERT_EQ(lines.size(), size.rows);
        for (std::size_t i = 0; i < lines.size(); ++i) {
          const std::string plain = std::regex_replace(lines[i], sgr, "");
          const std::size_t want = i + 1 == lines.size() && size.rows >= browse::kMinRows ? size.cols - 1 : size.cols;
          EXPECT_EQ(vexa_core::utils::display_width(plain), want)
              << size.cols << "x" << size.rows << " line " << i << ": " << plain;
          EXPECT_EQ(plain.find_first_of("\x1b\t"), std::string::npos);
          if (!colour) {
            EXPECT_FALSE(std::regex_search(lines[i], colour_code)) << lines[i];
          }
        }
      }
    }
  }
}
