// The reader that parses in pieces gives what the reader of lines gives:
// the list, its line numbers, the removal marks, the messages and the
// status, whatever the window and piece sizes and wherever they cut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "AllocFailure.h"
#include "OutputCapture.h"
#include "TempFiles.h"
#include "readers/ParallelReader.h"
#include "readers/PlainSegScan.h"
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

// pieceBytes 0: the reader of lines; windowBytes 0: windows of the size
// the thread count gives. With failAt, the failAt-th allocation of the read
// fails, and *failed tells whether it was reached.
ReadResult readWith(const char* name, int threads, size_t windowBytes,
                    size_t pieceBytes, long failAt = 0,
                    bool* failed = nullptr) {
  ReadResult r;
  SegList list;
  {
    StdoutCapture capture;
    SegListReader reader(&list);
    EXPECT_EQ(0, reader.open(name));
    if (pieceBytes == 0) {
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

// The plain scan takes a line only when the classifier makes the same
// segment of it, and leaves every other line to the classifier.
TEST(PlainSegScan, TakesOnlyWhatTheClassifierReadsAsThatSegment) {
  struct Case {
    std::string line;
    bool taken;
  };
  const Case cases[] = {
      {"(1,2),(3,4)", true},
      {"(5,5),(1,1)", true},  // given in reverse order
      {"(-1,-2),(-3,-4)", true},
      {"(999999999,-999999999),(0,-0)", true},
      {"(007,1),(2,-00)", true},
      {"(0,0),(0,1)", true},
      {"(1,1),(1,1)", false},    // a point, which the classifier reports
      {"(0,-0),(-0,0)", false},  // the same point
      {"(1,2),(3,4) 4", false},  // a mark
      {"(1,2),(3,4)x", false},
      {"(1,2),(3,4)#c", false},
      {"(1,2),(3,4) ", false},
      {"(1,2),(3,4)\t", false},
      {"(1,2),(3,4", false},
      {"(+1,2),(3,4)", false},
      {"(1000000000,0),(1,1)", false},  // ten digits: the range is checked
      {"(2147483647,0),(1,1)", false},
      {"(2147483648,0),(1,1)", false},
      {"(-2147483648,0),(1,1)", false},
      {"(0,0),(1,-2147483649)", false},
      {"(99999999999999999999,0),(1,1)", false},
      {"( 1,2),(3,4)", false},
      {"(1, 2),(3,4)", false},
      {"(1,2), (3,4)", false},
      {" (1,2),(3,4)", false},
      {"(1.5,2),(3,4)", false},
      {"(1,2),(3,4.0)", false},
      {"(-,1),(2,3)", false},
      {"(1,2)(3,4)", false},
      {"[1,2],(3,4)", false},
      {"", false},
      {"#(1,2),(3,4)", false},
      {std::string("(1,2),(3,4)\0", 12), false},
      {std::string("(1,2\0),(3,4)", 12), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = c.line;
    Seg scanned;
    const char* end = scanPlainSeg(text.c_str(), &scanned);
    bool taken = end == text.c_str() + text.size();
    EXPECT_EQ(c.taken, taken);
    Seg classified;
    char* content = nullptr;
    LineKind kind = classifyLine(&text[0], text.size(), &classified, &content);
    if (!taken) continue;
    ASSERT_EQ(LineKind::SEGMENT, kind);
    EXPECT_TRUE(scanned.start == classified.start);
    EXPECT_TRUE(scanned.end == classified.end);
    EXPECT_EQ(classified.flags, scanned.flags);
    EXPECT_EQ(classified.membIdx, scanned.membIdx);
  }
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
      // Lines that look plain until their end, and numbers out of range.
      "(1,2),(3,4)\r\r\n(1,2),(3,4)\t\n(1,2),(3,4 \n(1,2),(3,4)#\n"
      "(2147483647,-2147483648),(0,0)\n(2147483648,0),(1,1)\n"
      "(+1,2),(3,4)\n(1,2),(3,4)x\n(5,5),(5,5)\r\n(1,1),(2,2)\r",
      // Lines longer than the block a piece reads at once.
      "(1,1),(2,2)\n" + std::string(70000, ' ') + "(7,7),(8,9)\n" +
          std::string(66000, 'y') + "\n(0,0),(1,0)\n",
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

// A file with more bytes than its size tells (here one that tells none)
// is read on to its end, as the reader of lines reads it.
TEST(ParallelReader, ReadsPastTheSizeTheFileTells) {
  const char* name = "/proc/self/limits";
  SegList probe;
  SegListReader reader(&probe);
  if (reader.open(name) != 0) GTEST_SKIP() << "no " << name;
  reader.close();
  ReadResult expected = readWith(name, 1, 0, 0);
  ASSERT_EQ(SUCCESS, expected.status);
  ASSERT_NE(std::string::npos, expected.printed.find("not recognized"));
  EXPECT_TRUE(expected == readWith(name, 4, 64, 16));
  EXPECT_TRUE(expected == readWith(name, 3, READ_WINDOW_BYTES, 1 << 10));
}

// A file cut short while it is read ends the reading where the pieces
// first met its end: the list is the one of the whole file up to there,
// but for a last line that may have been cut. Nothing of the file is
// mapped, so no access can fault.
TEST(ParallelReader, ReadsAFileCutShortMeanwhile) {
  const std::string text = manyLines(60000);
  TempFile file(text);
  const ReadResult whole = readWith(file.name(), 1, 0, 0);
  for (int round = 0; round < 4; ++round) {
    TempFile cut(text);
    std::thread cutter([&] {
      for (off_t size = (off_t)text.size(); size > 0; size -= 40000)
        ASSERT_EQ(0, truncate(cut.name(), size));
    });
    ReadResult r = readWith(cut.name(), 4, 8192, 512);
    cutter.join();
    EXPECT_EQ(SUCCESS, r.status);
    ASSERT_LE(r.segs.size(), whole.segs.size());
    if (!r.segs.empty()) r.segs.pop_back();
    EXPECT_TRUE(std::equal(r.segs.begin(), r.segs.end(), whole.segs.begin()));
  }
}

}  // namespace
