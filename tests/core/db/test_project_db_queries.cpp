// Distinct values, line lists, the delete preview, session lines, and the
// filtered reads (typed filter, streamed rows, counts) over shot_data.
#include "shot_db_fixture.h"

namespace qv {
namespace {

using dbtest::real;

class QueriesTest : public dbtest::ShotDbTest {
 protected:
  // Rows written straight into the file: the writer never commits them,
  // so the data version does not move.
  void raw_row(const std::string& line, double sp, long long gun, long long source = 1,
               SqlValue triggered = 1LL) {
    raw_exec(
        "INSERT INTO shot_data (line_name, shot_point, source_number, gun_number, triggered) "
        "VALUES (?, ?, ?, ?, ?)",
        {line, sp, source, gun, triggered});
  }
};

TEST_F(QueriesTest, DistinctListsAreMemoisedUntilTheNextCommit) {
  EXPECT_TRUE(db_->get_lines().empty());
  EXPECT_TRUE(db_->get_sources().empty());
  EXPECT_TRUE(db_->get_guns().empty());
  raw_row("L1", 1, 0);
  raw_row("L1", 1, 5, 3);
  EXPECT_TRUE(db_->get_lines().empty()) << "no commit yet: answered from the memo";
  EXPECT_TRUE(db_->get_guns().empty());

  store(shot("L2", 1, 2));  // a commit through the writer
  settle();
  EXPECT_EQ(db_->get_lines(), (std::vector<std::string>{"L1", "L2"}));
  EXPECT_EQ(db_->get_sources(), (std::vector<long long>{1, 3}));
  EXPECT_EQ(db_->get_guns(), (std::vector<long long>{1, 2, 5}));

  auto mine = db_->get_lines();
  mine.push_back("mine");
  std::reverse(mine.begin(), mine.end());
  EXPECT_EQ(db_->get_lines(), (std::vector<std::string>{"L1", "L2"}))
      << "a caller's changes never reach the memo";
}

TEST_F(QueriesTest, LinesComeNewestSequenceFirstTiesByName) {
  for (const char* line : {"1001P1", "1003P1", "1002P1", "1003A", "TEST", "0999X"})
    raw_row(line, 1, 0);
  store(shot("2050P1", 1));
  settle();
  EXPECT_EQ(db_->get_lines(), (std::vector<std::string>{"2050P1", "1003A", "1003P1", "1002P1",
                                                        "1001P1", "0999X", "TEST"}));
}

TEST_F(QueriesTest, ChangedSequenceFormatReordersTheNextListWithoutACommit) {
  for (const char* line : {"7001", "1005", "X"}) store(shot(line, 1));
  settle();
  EXPECT_EQ(db_->get_lines(), (std::vector<std::string>{"7001", "1005", "X"}));
  db_->set_setting("bbt_seq_format", "last3");  // 001 against 005
  EXPECT_EQ(db_->get_lines(), (std::vector<std::string>{"1005", "7001", "X"}));
  db_->set_setting("bbt_seq_format", "first2");  // 70 against 10
  EXPECT_EQ(db_->get_lines(), (std::vector<std::string>{"7001", "1005", "X"}));
  db_->set_setting("bbt_seq_format", "nonsense");  // reads as auto
  EXPECT_EQ(db_->get_lines(), (std::vector<std::string>{"7001", "1005", "X"}));
}

TEST_F(QueriesTest, SourcesAndGunsNarrowedByLineAndSource) {
  raw_row("A", 1, 0, 1);
  raw_row("A", 1, 1, 1);
  raw_row("A", 1, 2, 1);
  raw_row("A", 2, 0, 0);
  raw_row("A", 2, 7, 0);
  raw_row("B", 1, 0, 4);
  raw_row("B", 1, 3, 4);
  store(shot("C", 1, 1));  // nav mask 0003: source 3
  settle();
  EXPECT_EQ(db_->get_sources(""), (std::vector<long long>{0, 1, 3, 4}));
  EXPECT_EQ(db_->get_sources("A"), (std::vector<long long>{0, 1}));
  EXPECT_EQ(db_->get_guns(""), (std::vector<long long>{1, 2, 3, 7}));
  EXPECT_EQ(db_->get_guns(std::nullopt, 0), (std::vector<long long>{7})) << "source 0 is a source";
  EXPECT_EQ(db_->get_guns("A", 1), (std::vector<long long>{1, 2}));
  EXPECT_EQ(db_->get_guns("B"), (std::vector<long long>{3}));
  EXPECT_TRUE(db_->get_guns("nothing").empty());
}

TEST_F(QueriesTest, DeletePreviewCountsShotsRowsAndTheSameNpzFilesTheDeleteRemoves) {
  for (int sp = 1; sp <= 10; ++sp) {
    for (long long gun = 0; gun <= 3; ++gun) raw_row("L10", sp, gun);
    npz_file("folderA", "L10_SP" + std::to_string(1000 + sp) + "_Source1.npz");
  }
  npz_file("folderA", "L10_A_SP1001_Source1.npz");  // another line's file
  npz_file("folderB", "EMPTY_IDX000003_Mask0003.npz");
  npz_file("folderB", "EMPTY_IDX000004_Mask0003.npz");

  const auto preview = db_->line_delete_preview({"NONE", "L10", "EMPTY", "L10"});
  ASSERT_EQ(preview.size(), 3u);
  EXPECT_EQ(preview.entries()[0].first, "NONE");
  EXPECT_EQ(preview.entries()[1].first, "L10");
  EXPECT_EQ(preview.entries()[2].first, "EMPTY");
  EXPECT_EQ(preview.at("L10"), (LineCounts{10, 40, 10}));
  EXPECT_EQ(preview.at("EMPTY"), (LineCounts{0, 0, 2}));
  EXPECT_EQ(preview.at("NONE"), (LineCounts{0, 0, 0}));
  EXPECT_TRUE(db_->line_delete_preview({}).empty());

  // The promise holds: the delete removes exactly the files counted.
  ASSERT_TRUE(db_->delete_line("L10"));
  EXPECT_EQ(db_->line_delete_preview({"L10"}).at("L10"), (LineCounts{0, 0, 0}));
  EXPECT_TRUE(
      std::filesystem::exists(dir_ / "npz" / "folderA" / "shots" / "L10_A_SP1001_Source1.npz"));
}

TEST_F(QueriesTest, SessionLinesAreTheRunsLinesInTextOrder) {
  store(shot("Z9", 1));
  db_->begin_session();
  EXPECT_TRUE(db_->get_session_lines().empty());
  store(shot("B2", 1));
  store(shot("A1", 1));
  store(shot("B2", 2));
  EXPECT_EQ(db_->get_session_lines(), (std::vector<std::string>{"A1", "B2"}));
}

TEST_F(QueriesTest, TypedFilterSelectsExactlyItsRowsWithValuesAsParameters) {
  // Line A: shots 1..4, guns 0..3 of source 1; gun 3 never fired, gun 2
  // misfired on shot 2. Line B: shots 1..2, guns 0..1 of source 2. A line
  // whose name is SQL text.
  for (int sp = 1; sp <= 4; ++sp) {
    for (long long g = 0; g <= 3; ++g) {
      const bool fired = g != 3 && !(g == 2 && sp == 2);
      SqlValue triggered = nullptr;  // the shot-level row has no flag
      if (g != 0) triggered = fired ? 1LL : 0LL;
      raw_row("A", sp, g, 1, triggered);
    }
  }
  for (int sp = 1; sp <= 2; ++sp) {
    for (long long g = 0; g <= 1; ++g) {
      SqlValue triggered = nullptr;
      if (g != 0) triggered = 1LL;
      raw_row("B", sp, g, 2, triggered);
    }
  }
  const std::string evil = "x' OR '1'='1";
  raw_row(evil, 1, 0, 1, nullptr);

  struct Case {
    const char* name;
    ShotFilter filter;
    long long rows;
  };
  auto with = [](auto fn) {
    ShotFilter f;
    fn(f);
    return f;
  };
  using R = ShotFilter::Rows;
  using S = ShotFilter::GunState;
  const std::vector<Case> cases = {
      {"everything", {}, 21},
      {"one line", with([](ShotFilter& f) { f.lines = std::vector<std::string>{"B"}; }), 4},
      {"no line chosen selects nothing",
       with([](ShotFilter& f) { f.lines = std::vector<std::string>{}; }), 0},
      {"a name that is SQL text matches itself only",
       with([&](ShotFilter& f) { f.lines = std::vector<std::string>{evil}; }), 1},
      {"two lines, one source", with([](ShotFilter& f) {
         f.lines = std::vector<std::string>{"A", "B"};
         f.sources = std::vector<long long>{2};
       }),
       4},
      {"gun list", with([](ShotFilter& f) {
         f.guns = std::vector<long long>{1, 3};
       }),
       10},
      {"shot-level rows", with([](ShotFilter& f) { f.rows = R::shot_level; }), 7},
      {"gun rows", with([](ShotFilter& f) { f.rows = R::guns_only; }), 14},
      {"shot-point range", with([](ShotFilter& f) {
         f.sp_min = 2;
         f.sp_max = 3;
         f.lines = std::vector<std::string>{"A"};
       }),
       8},
      {"fired", with([](ShotFilter& f) { f.gun_state = S::fired; }), 7 + 2},
      {"active guns: shot rows and active guns that fired", with([](ShotFilter& f) {
         f.gun_state = S::active;
         f.active_guns = {2, 1};
         f.lines = std::vector<std::string>{"A"};
       }),
       4 + 4 + 3},
      {"inactive: the other gun rows", with([](ShotFilter& f) {
         f.gun_state = S::inactive;
         f.active_guns = {1, 2};
         f.lines = std::vector<std::string>{"A"};
       }),
       4 + 1},
      {"active without a configuration keeps shot rows",
       with([](ShotFilter& f) { f.gun_state = S::active; }), 7},
      {"inactive without a configuration keeps gun rows",
       with([](ShotFilter& f) { f.gun_state = S::inactive; }), 14},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_->count_rows(c.filter), c.rows) << c.name;
    long long streamed = 0;
    auto cursor = db_->iter_query(c.filter, 3);
    while (cursor.next()) ++streamed;
    EXPECT_EQ(streamed, c.rows) << c.name;
  }
}

TEST_F(QueriesTest, IterQueryStreamsInKeyOrderAndHoldsNoReadWhenDoneOrAbandoned) {
  {
    SQLite::Database raw(path_, SQLite::OPEN_READWRITE, dbtest::BUSY_MS);
    raw.exec("BEGIN");
    SQLite::Statement ins(raw,
                          "INSERT INTO shot_data (line_name, shot_point, source_number, "
                          "gun_number) VALUES (?, ?, 1, ?)");
    for (int i = 0; i < 12001; ++i) {
      ins.reset();
      ins.bind(1, i % 2 ? "B" : "A");
      ins.bind(2, 12001 - i);
      ins.bind(3, i % 3);
      ins.exec();
    }
    raw.exec("COMMIT");
  }
  auto cursor = db_->iter_query({}, 5000);
  EXPECT_FALSE(cursor.is_open()) << "nothing happens before the first row is asked for";
  std::vector<std::tuple<std::string, double, long long>> keys;
  while (auto row = cursor.next())
    keys.emplace_back(std::get<std::string>((*row)["line_name"]), real((*row)["shot_point"]),
                      std::get<long long>((*row)["gun_number"]));
  EXPECT_EQ(keys.size(), 12001u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_FALSE(cursor.is_open());
  EXPECT_FALSE(cursor.next());

  // An abandoned export must not pin the write-ahead log: a truncating
  // checkpoint succeeds only when no reader holds a snapshot.
  auto checkpoint_blocked = [&] {
    SQLite::Database raw(path_, SQLite::OPEN_READWRITE, 100);
    SQLite::Statement q(raw, "PRAGMA wal_checkpoint(TRUNCATE)");
    q.executeStep();
    return q.getColumn(0).getInt() != 0;
  };
  {
    auto partial = db_->iter_query({}, 5000);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(partial.next());
    EXPECT_TRUE(partial.is_open());
    store(shot("NEW", 1));  // the writer commits meanwhile
    settle();
    EXPECT_TRUE(checkpoint_blocked()) << "a running export holds its snapshot";
  }
  EXPECT_FALSE(checkpoint_blocked());
}

}  // namespace
}  // namespace qv
