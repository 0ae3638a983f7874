// The analysis on several threads makes the records of the walk on one
// thread, in the same order, near misses included, and whole stores of runs
// can be handed between lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "OutputCapture.h"
#include "TempFiles.h"
#include "analysis/IncidenceAnalysis.h"
#include "analysis/ParallelAnalysis.h"
#include "readers/SegTextReader.h"

namespace {

using support::StdoutCapture;
using support::TempFile;

// Short segments on a grid, enough of them for many pieces of the walk and
// of the free ends.
std::string gridFile(int numSegs, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> coord(0, 400);
  std::uniform_int_distribution<int> step(-6, 6);
  std::string content;
  for (int i = 0; i < numSegs; ++i) {
    int x = coord(rng), y = coord(rng);
    content += "(" + std::to_string(x) + "," + std::to_string(y) + "),(" +
               std::to_string(x + step(rng)) + "," +
               std::to_string(y + step(rng)) + ")\n";
  }
  return content;
}

// Every record's text in list order.
std::vector<std::string> recordTexts(int numThreads, bool packed, uint32_t near,
                                     const TempFile& input) {
  StdoutCapture capture;
  SegRtSet set;
  set.packed = packed;
  set.numThreads = numThreads;
  IncidenceAnalysis analysis(set);
  analysis.numThreads = numThreads;
  analysis.nearDistance = near;
  double seconds = 0;
  EXPECT_EQ(SUCCESS, buildFromText(set, input.name()));
  EXPECT_EQ(SUCCESS, analysis.analyse(&seconds));
  capture.finish();
  std::vector<std::string> texts;
  for (auto* n = analysis.singularities.head; n != nullptr; n = n->next)
    texts.push_back(n->memb.text().chars);
  EXPECT_EQ(analysis.singularities.numMembs, (int32_t)texts.size());
  return texts;
}

TEST(ParallelAnalysis, ThreadsAndBuildsGiveTheRecordsOfOneThread) {
  // More segments than pieces of both kinds hold, so that every thread
  // takes several and the near misses come from many pieces.
  ASSERT_LT(ANALYSIS_PIECE_SEGS * 4, 12000);
  TempFile input(gridFile(12000, 5));
  for (uint32_t near : {0u, 3u}) {
    SCOPED_TRACE("near " + std::to_string(near));
    std::vector<std::string> expected = recordTexts(1, false, near, input);
    ASSERT_GT(expected.size(), (size_t)NEAR_MISS_PIECE_ENDS * 4);
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(expected == recordTexts(threads, true, near, input));
      EXPECT_TRUE(expected == recordTexts(threads, false, near, input));
    }
  }
}

TEST(ParallelAnalysis, TakenRunsKeepTheirRecordsAndMemory) {
  // Three stores, each with runs of other segments; the joined list orders
  // them all by segment and frees every block once (checked by ASan).
  Seg segs[6];
  SingularityList stores[3];
  for (int s = 0; s < 6; ++s) {
    SingularityList& store = stores[s % 3];
    store.beginRun(5 - s);  // reading order opposite to the making
    for (int r = 0; r <= s % 2; ++r) {
      ASSERT_EQ(0, store.appendNew());
      store.tail->memb.kind = Singularity::FREE_END;
      store.tail->memb.first = &segs[s];
      store.tail->memb.setSecond(&segs[s]);
    }
    ASSERT_EQ(0, store.endRun());
  }
  SingularityList joined;
  for (SingularityList& store : stores) {
    ASSERT_EQ(0, joined.takeRuns(store));
    EXPECT_EQ(0, store.numMembs);
    EXPECT_EQ(nullptr, store.head);
  }
  joined.finish();
  std::vector<const Seg*> order;
  for (auto* n = joined.head; n != nullptr; n = n->next)
    order.push_back(n->memb.first);
  const std::vector<const Seg*> expected = {&segs[5], &segs[5], &segs[4],
                                            &segs[3], &segs[3], &segs[2],
                                            &segs[1], &segs[1], &segs[0]};
  EXPECT_EQ(expected, order);
  EXPECT_EQ(9, joined.numMembs);
}

// Stores of runs for segments dealt out at random, joined on threads: the
// list of takeRuns and finish, and stretches that start runs in list order.
TEST(ParallelAnalysis, JoinedRunsGiveTheOrderOfFinish) {
  const int numSegs = 30000;
  std::vector<Seg> segs((size_t)numSegs);
  for (int numStores : {1, 3, 7}) {
    for (int threads : {1, 2, 5}) {
      SCOPED_TRACE(std::to_string(numStores) + " stores, " +
                   std::to_string(threads) + " threads");
      std::mt19937 rng((unsigned)(numStores * 10 + threads));
      std::vector<int> deal((size_t)numSegs);
      for (int s = 0; s < numSegs; ++s) deal[(size_t)s] = s;
      std::shuffle(deal.begin(), deal.end(), rng);
      // Two sets of the same stores: one for each way of joining.
      std::vector<SingularityList> a((size_t)numStores), b((size_t)numStores);
      std::vector<const Seg*> expected((size_t)numSegs, nullptr);
      for (int s : deal) {
        int records = (int)(rng() % 4);  // a run of 0 records is no run
        for (std::vector<SingularityList>* stores : {&a, &b}) {
          SingularityList& store = (*stores)[(size_t)(s % numStores)];
          store.beginRun(s);
          for (int r = 0; r < records; ++r) {
            ASSERT_EQ(0, store.appendNew());
            store.tail->memb.kind = Singularity::FREE_END;
            store.tail->memb.first = &segs[(size_t)s];
            store.tail->memb.setSecond(&segs[(size_t)s]);
          }
          ASSERT_EQ(0, store.endRun());
        }
      }
      SingularityList viaFinish, joined;
      for (SingularityList& store : a) ASSERT_EQ(0, viaFinish.takeRuns(store));
      viaFinish.finish();
      std::vector<SingularityList*> stores;
      for (SingularityList& store : b) stores.push_back(&store);
      ASSERT_EQ(0, joined.joinRuns(stores.data(), numStores, threads));
      for (SingularityList& store : b) EXPECT_EQ(nullptr, store.head);

      std::vector<const Seg*> got, want;
      for (auto* n = viaFinish.head; n != nullptr; n = n->next)
        want.push_back(n->memb.first);
      size_t nextStretch = 0;
      const Seg* previous = nullptr;
      for (auto* n = joined.head; n != nullptr; n = n->next) {
        if (nextStretch < joined.stretchStarts.size() &&
            joined.stretchStarts[nextStretch] == n) {
          EXPECT_NE(previous, n->memb.first) << "a stretch inside a run";
          ++nextStretch;
        }
        previous = n->memb.first;
        got.push_back(n->memb.first);
      }
      EXPECT_EQ(want, got);
      EXPECT_EQ(viaFinish.numMembs, joined.numMembs);
      EXPECT_EQ(joined.tail == nullptr ? nullptr : joined.tail->next, nullptr);
      // Every stretch start was met, in order, beginning at the head.
      EXPECT_EQ(nextStretch, joined.stretchStarts.size());
      ASSERT_FALSE(joined.stretchStarts.empty());
      EXPECT_EQ(joined.head, joined.stretchStarts[0]);
      EXPECT_GE(
          joined.stretchStarts.size(),
          (size_t)joined.numMembs / (SingularityList::STRETCH_RECORDS + 3));
    }
  }
}

}  // namespace
