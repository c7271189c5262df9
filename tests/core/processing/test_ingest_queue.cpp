// The ingest queue: natural order whatever the producers do, a done set that
// never lets a closed path back, and batches that drop only what is gone.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "core/processing/ingest_queue.h"

namespace qv {
namespace {

using Paths = std::vector<std::string>;

IngestQueue app_queue(bool ascending = true) {
  return IngestQueue(IngestQueue::natural_key_of_base_name(), ascending);
}

const IngestQueue::Predicate always = [](const std::string&) { return true; };

TEST(IngestQueue, DrainsInNaturalOrderWhateverTheOrderOfArrival) {
  for (const Paths& arrival : {Paths{"/d/L1_100.segd", "/d/L1_9.segd", "/d/L1_10.segd"},
                               Paths{"/d/L1_10.segd", "/d/L1_100.segd", "/d/L1_9.segd"}}) {
    IngestQueue up = app_queue(true);
    IngestQueue down = app_queue(false);
    for (const auto& p : arrival) {
      EXPECT_TRUE(up.add(p));
      EXPECT_TRUE(down.add(p));
    }
    EXPECT_EQ(up.snapshot(), (Paths{"/d/L1_9.segd", "/d/L1_10.segd", "/d/L1_100.segd"}));
    EXPECT_EQ(down.next_batch(10, always, always),
              (Paths{"/d/L1_100.segd", "/d/L1_10.segd", "/d/L1_9.segd"}));
  }
  // Equal keys (same name in two folders, or names differing only in case)
  // fall back on the full path.
  IngestQueue up = app_queue(true);
  IngestQueue down = app_queue(false);
  for (const char* p : {"/z/S_1.segd", "/a/s_1.SEGD", "/m/S_1.segd"}) {
    up.add(p);
    down.add(p);
  }
  EXPECT_EQ(up.snapshot(), (Paths{"/a/s_1.SEGD", "/m/S_1.segd", "/z/S_1.segd"}));
  EXPECT_EQ(down.snapshot(), (Paths{"/z/S_1.segd", "/m/S_1.segd", "/a/s_1.SEGD"}));
}

TEST(IngestQueue, ClosedPathsNeverComeBack) {
  IngestQueue q = app_queue();
  EXPECT_TRUE(q.add("/d/2.segd"));
  EXPECT_FALSE(q.add("/d/2.segd"));
  q.mark_done("/d/2.segd");
  q.reject("/d/never_added.segd");
  q.clear();
  EXPECT_FALSE(q.add("/d/2.segd"));
  EXPECT_FALSE(q.add("/d/never_added.segd"));
  EXPECT_FALSE(q.contains("/d/2.segd")) << "a closed path is not a member";
  // discard takes a path out without closing it.
  EXPECT_TRUE(q.add("/d/3.segd"));
  EXPECT_TRUE(q.add("/d/1.segd"));
  q.discard("/d/1.segd");
  q.discard("/d/not_queued.segd");
  EXPECT_EQ(q.snapshot(), (Paths{"/d/3.segd"}));
  EXPECT_TRUE(q.add("/d/1.segd"));
  EXPECT_EQ(q.snapshot(), (Paths{"/d/1.segd", "/d/3.segd"}));
  q.clear();
  EXPECT_EQ(q.size(), 0u);
  EXPECT_TRUE(q.snapshot().empty());
}

TEST(IngestQueue, BatchesHandOutDuePathsAndDropGoneOnes) {
  IngestQueue q = app_queue();
  for (const char* p : {"/d/e.segd", "/d/c.segd", "/d/a.segd", "/d/d.segd", "/d/b.segd"}) q.add(p);
  std::set<std::string> gone = {"/d/a.segd", "/d/c.segd"};
  std::vector<std::string> asked;
  const IngestQueue::Predicate exists = [&](const std::string& p) {
    asked.push_back(p);
    return gone.count(p) == 0;
  };
  EXPECT_EQ(q.next_batch(2, always, exists), (Paths{"/d/b.segd", "/d/d.segd"}));
  EXPECT_EQ(asked, (Paths{"/d/a.segd", "/d/b.segd", "/d/c.segd", "/d/d.segd"}))
      << "the walk stops once the batch is full";
  EXPECT_EQ(q.snapshot(), (Paths{"/d/e.segd"}));
  EXPECT_TRUE(q.add("/d/a.segd")) << "a dropped path is not closed";

  asked.clear();
  EXPECT_TRUE(q.next_batch(0, always, exists).empty());
  EXPECT_TRUE(q.next_batch(-1, always, exists).empty());
  EXPECT_TRUE(asked.empty());
}

TEST(IngestQueue, ARetryWaitsAtItsSortedPlace) {
  IngestQueue q = app_queue();
  std::set<std::string> waiting = {"/d/2.segd"};
  const IngestQueue::Predicate due = [&](const std::string& p) { return waiting.count(p) == 0; };
  for (const char* p : {"/d/1.segd", "/d/2.segd", "/d/3.segd"}) q.add(p);
  EXPECT_EQ(q.next_batch(1, due, always), (Paths{"/d/1.segd"}));
  EXPECT_EQ(q.next_batch(1, due, always), (Paths{"/d/3.segd"}));
  EXPECT_EQ(q.queued(due), Paths{});
  EXPECT_EQ(q.deferred(due), (Paths{"/d/2.segd"}));
  // A gone path is dropped even while it is held back.
  q.add("/d/4.segd");
  q.add("/d/1.segd");  // a retry put back goes to its sorted place, not the end
  EXPECT_EQ(q.snapshot(), (Paths{"/d/1.segd", "/d/2.segd", "/d/4.segd"}));
  waiting.clear();
  q.add("/d/3.segd");
  EXPECT_EQ(q.next_batch(10, due, always),
            (Paths{"/d/1.segd", "/d/2.segd", "/d/3.segd", "/d/4.segd"}));
  q.add("/d/5.segd");
  waiting = {"/d/5.segd"};
  EXPECT_TRUE(q.next_batch(10, due, [](const std::string&) { return false; }).empty());
  EXPECT_EQ(q.size(), 0u);
}

TEST(IngestQueue, RestrictedBatchesIgnoreEverythingOutsideTheSet) {
  IngestQueue q = app_queue();
  for (const char* p : {"/d/1.segd", "/d/2.segd", "/d/3.segd"}) q.add(p);
  std::vector<std::string> asked;
  const IngestQueue::Predicate exists = [&](const std::string& p) {
    asked.push_back(p);
    return p != "/d/1.segd";
  };
  const std::unordered_set<std::string> initial = {"/d/2.segd"};
  EXPECT_EQ(q.next_batch(10, always, exists, initial), (Paths{"/d/2.segd"}));
  EXPECT_EQ(asked, (Paths{"/d/2.segd"})) << "a path outside the set is not even tested";
  EXPECT_EQ(q.snapshot(), (Paths{"/d/1.segd", "/d/3.segd"}));
  EXPECT_TRUE(q.next_batch(10, always, exists, std::unordered_set<std::string>{}).empty());
  EXPECT_EQ(q.size(), 2u) << "an empty set hands out nothing, unlike no set";
}

TEST(IngestQueue, AFailingPredicateLeavesTheQueueAsItWas) {
  IngestQueue q = app_queue();
  for (const char* p : {"/d/1.segd", "/d/2.segd", "/d/3.segd"}) q.add(p);
  const Paths before = q.snapshot();
  const IngestQueue::Predicate exists = [](const std::string& p) { return p != "/d/1.segd"; };
  const IngestQueue::Predicate due = [](const std::string& p) -> bool {
    if (p == "/d/3.segd") throw std::runtime_error("inventory unavailable");
    return true;
  };
  EXPECT_THROW(q.next_batch(10, due, exists), std::runtime_error);
  EXPECT_EQ(q.snapshot(), before);

  // A key function that fails admits nothing; one that changes its mind
  // still lets the path be removed.
  int calls = 0;
  IngestQueue fickle([&](const std::string& p) {
    if (p == "/d/bad.segd") throw std::invalid_argument("no key");
    return channel_ranges::natural_sort_key(++calls == 1 ? "b" : "a");
  });
  EXPECT_THROW(fickle.add("/d/bad.segd"), std::invalid_argument);
  EXPECT_EQ(fickle.size(), 0u);
  fickle.add("/d/x.segd");
  fickle.mark_done("/d/x.segd");
  EXPECT_EQ(fickle.size(), 0u);
  EXPECT_TRUE(fickle.snapshot().empty());
}

}  // namespace
}  // namespace qv
