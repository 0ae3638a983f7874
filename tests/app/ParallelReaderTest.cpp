// The reader that parses in pieces gives what the reader of lines gives:
// the list, its line numbers, the removal marks, the messages and the
// status, whatever the window and piece sizes and wherever they cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocFailure.h"
#include "OutputCapture.h"
#include "TempFiles.h"
#include "readers/ParallelReader.h"
#include "readers/SegTextReader.h"

namespace {

using support::StdoutCapture;
using support::TempFile;

// Everything a read leaves: status, printed text, and per segment its text,
// line and whether it is marked for removal.
struct ReadResult {
  int status = 0;
  std::string printed;
  std::vector<std::string> segs;

  bool operator==(const ReadResult& o) const {
    return status == o.status && printed == o.printed && segs == o.segs;
  }
};

// windowBytes 0: the reader of lines. With failAt, the failAt-th
// allocation of the read fails, and *failed tells whether it was reached.
ReadResult readWith(const char* name, int threads, size_t windowBytes,
                    size_t pieceBytes, long failAt = 0,
                    bool* failed = nullptr) {
  ReadResult r;
  SegList list;
  {
    StdoutCapture capture;
    SegListReader reader(&list);
    EXPECT_EQ(0, reader.open(name));
    if (windowBytes == 0) {
      r.status = reader.readAll();
    } else {
      testsupport::FailingAllocations fail(failAt);
      r.status = readAllInPieces(reader, threads, windowBytes, pieceBytes);
      if (failed != nullptr) *failed = fail.hasFailed();
    }
    reader.close();
    r.printed = capture.finish();
  }
  ArIter<Seg> it(list);
  int64_t pos = 0;
  while (it.next() == 0) {
    // A member finds its own place again from its address.
    ArIter<Seg> back = ArIter<Seg>::fromMemb(it.memb);
    EXPECT_EQ(pos, (int64_t)back.chunk->chunkIdx * ArList<Seg>::CHUNK_SIZE +
                       back.idx);
    bool marked = false;
    for (int m = 0; m < list.numMarked; ++m)
      marked |= list.marked[m] == it.memb;
    r.segs.push_back(std::string(it.memb->str().str()) + " line " +
                     std::to_string(list.lines.lineAt(pos++)) +
                     (marked ? " removed" : ""));
  }
  return r;
}

// n lines, most of them segments, some marked, some messages among them.
std::string manyLines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (i % 997 == 5)
      text += "no segment " + std::to_string(i) + "\n";
    else if (i % 1499 == 7)
      text += "(3,3),(3,3)\n";
    else
      text += "(" + std::to_string(i) + ",0),(" + std::to_string(i + 2) +
              ",1)" + (i % 701 == 3 ? " 4" : "") + "\n";
  }
  return text;
}

TEST(ParallelReader, GivesTheListAndMessagesOfTheLineReader) {
  std::string many;
  for (int i = 0; i < 40; ++i)
    many += "(" + std::to_string(i) + ",0),(" + std::to_string(i + 1) + ",1)" +
            (i % 3 == 0 ? " 4" : "") + (i % 5 == 0 ? "\r\n" : "\n");
  const std::string cases[] = {
      "",
      "\n\n",
      "(1,1),(2,2)",  // no final newline
      "(1,1),(2,2)\r",
      "  (1,1),(2,2)  # comment\nnot a segment\n(3,3),(3,3)\n(0,0),(5,5) d\n",
      std::string("(1,1),(2,2)\nbad\0line\r\n(4,4),(5,5)\n", 34),
      // A line longer than every window and piece below.
      "(1,1),(2,2)\n" + std::string(300, ' ') + "(7,7),(8,9)\n" +
          std::string(200, 'x') + "\n(0,0),(1,0)",
      many,  // more than ten marked, and carriage returns
      manyLines(9000),
  };
  struct Sizes {
    int threads;
    size_t window, piece;
  };
  // Windows and pieces that cut lines everywhere, and the real ones.
  const Sizes sizes[] = {{3, 8, 1},
                         {2, 37, 5},
                         {4, 64, 16},
                         {8, 1000, 40},
                         {4, 4096, 256},      // windows ending inside a chunk
                         {8, 1 << 20, 1000},  // many chunks per window
                         {3, READ_WINDOW_BYTES, READ_PIECE_BYTES}};
  for (const std::string& content : cases) {
    TempFile file(content);
    ReadResult expected = readWith(file.name(), 1, 0, 0);
    for (const Sizes& s : sizes) {
      SCOPED_TRACE(content.substr(0, 40) + " window " +
                   std::to_string(s.window));
      ReadResult r = readWith(file.name(), s.threads, s.window, s.piece);
      EXPECT_EQ(expected.status, r.status);
      EXPECT_EQ(expected.printed, r.printed);
      EXPECT_EQ(expected.segs, r.segs);
    }
  }
}

// Memory running out anywhere on the calling thread ends the read with
// READ_NO_MEMORY and a list that is whole up to where it stopped; where
// nothing runs out the result is the line reader's.
TEST(ParallelReader, RunsOutOfMemoryCleanly) {
  TempFile file(manyLines(3000));
  ReadResult expected = readWith(file.name(), 1, 0, 0);
  long failures = 0;
  for (long n = 1;; ++n) {
    bool failed = false;
    ReadResult r = readWith(file.name(), 3, 8192, 512, n, &failed);
    if (!failed) {
      EXPECT_TRUE(r == expected);
      break;
    }
    ++failures;
    if (r.status == SUCCESS) {
      EXPECT_TRUE(r == expected) << n;
    } else {
      EXPECT_EQ(READ_NO_MEMORY, r.status) << n;
      ASSERT_LE(r.segs.size(), expected.segs.size()) << n;
      EXPECT_TRUE(
          std::equal(r.segs.begin(), r.segs.end(), expected.segs.begin()))
          << n;
    }
  }
  EXPECT_GT(failures, 10);
}

TEST(ParallelReader, ReportsReadErrorsAsTheLineReader) {
  // Reading this file fails at once on Linux (offset 0 is never mapped).
  const char* name = "/proc/self/mem";
  SegList probe;
  SegListReader reader(&probe);
  if (reader.open(name) != 0) GTEST_SKIP() << "no " << name;
  reader.close();
  ReadResult expected = readWith(name, 1, 0, 0);
  ASSERT_EQ(READ_ERROR, expected.status);
  EXPECT_TRUE(expected == readWith(name, 4, 64, 16));
}

}  // namespace
