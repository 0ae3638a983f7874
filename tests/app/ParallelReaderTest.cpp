// The reader that parses in pieces gives what the reader of lines gives:
// the list, its line numbers, the removal marks, the messages and the
// status, whatever the window and piece sizes and wherever they cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OutputCapture.h"
#include "ParallelReader.h"
#include "SegList.h"
#include "TempFiles.h"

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

// windowBytes 0: the reader of lines.
ReadResult readWith(const char* name, int threads, size_t windowBytes,
                    size_t pieceBytes) {
  ReadResult r;
  SegList list;
  {
    StdoutCapture capture;
    SegListReader reader(&list);
    EXPECT_EQ(0, reader.open(name));
    r.status = windowBytes == 0
                   ? reader.readAll()
                   : readAllInPieces(reader, threads, windowBytes, pieceBytes);
    reader.close();
    r.printed = capture.finish();
  }
  ArIter<Seg> it(list);
  int64_t pos = 0;
  while (it.next() == 0) {
    bool marked = false;
    for (int m = 0; m < list.numMarked; ++m)
      marked |= list.marked[m] == it.memb;
    r.segs.push_back(std::string(it.memb->str().str()) + " line " +
                     std::to_string(list.lines.lineAt(pos++)) +
                     (marked ? " removed" : ""));
  }
  return r;
}

TEST(ParallelReader, GivesTheListAndMessagesOfTheLineReader) {
  std::string many;
  for (int i = 0; i < 40; ++i)
    many += "(" + std::to_string(i) + ",0),(" + std::to_string(i + 1) + ",1)" +
            (i % 3 == 0 ? " 4" : "") + (i % 5 == 0 ? "\r\n" : "\n");
  const std::string cases[] = {
      "", "\n\n",
      "(1,1),(2,2)",  // no final newline
      "(1,1),(2,2)\r",
      "  (1,1),(2,2)  # comment\nnot a segment\n(3,3),(3,3)\n(0,0),(5,5) d\n",
      std::string("(1,1),(2,2)\nbad\0line\r\n(4,4),(5,5)\n", 34),
      // A line longer than every window and piece below.
      "(1,1),(2,2)\n" + std::string(300, ' ') + "(7,7),(8,9)\n" +
          std::string(200, 'x') + "\n(0,0),(1,0)",
      many,  // more than ten marked, and carriage returns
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
