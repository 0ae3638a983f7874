/*
 * Temporary files go through readSegText, and its status, printed text and resulting list are
 * compared with exact expectations. Most tests use readInto, which captures standard output around
 * the read, so that messages and their line numbers can be checked together with the segments. The
 * line number test drives a SegListReader directly, because it has to change the line index
 * between opening and reading. The last test checks findContentEnd alone, the step that cuts a
 * line before it is parsed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OutputCapture.h"
#include "TempFiles.h"
#include "model/SegList.h"
#include "readers/SegTextReader.h"

namespace {

using support::StdoutCapture;
using support::TempFile;

// The text forms of the list's segments, in list order.
std::vector<std::string> texts(SegList& list) {
  std::vector<std::string> out;
  ArIter<Seg> it(list);
  while (it.next() == 0) out.push_back(it.memb->str().str());
  return out;
}

// Reads a file into a fresh list; the printed text goes to *printed.
int readInto(SegList& list, const char* name, std::string* printed) {
  // Capturing has to start before the read, which prints its heading and messages as it goes.
  StdoutCapture capture;
  int status = readSegText(list, name);
  *printed = capture.finish();
  return status;
}

TEST(SegListReader, SkipsCommentsAndBlanksAndCountsPhysicalLines) {
  TempFile file(
      "\n"
      "# a comment line\n"
      "  \t(1,2),(3,4) # note\n"
      "\n"
      "hello # bad text before the comment\n"
      "(5,5),(5,5)\n"
      "(3,4),(1,2)\r\n"
      "(1, 2) ,(3,4)\t\r\n"
      "   \n"
      "(0,0),(9,9)");  // no newline at the end
  SegList list;
  std::string printed;
  ASSERT_EQ(SUCCESS, readInto(list, file.name(), &printed));
  std::string name = file.name();
  EXPECT_EQ("\nReading segments from file " + name + "...\n" + "\n" + name +
                "(5): string \"hello\" not recognized!\n" +
                "Warning: segment (5,5),(5,5) ignored (a point segment)\n" +
                "\n" + name +
                "(8): string \"(1, 2) ,(3,4)\t\" not recognized!\n" +
                "3 segments in segment list\n",
            printed);
  // The second text keeps its written order although its ends are stored swapped, and the last
  // segment is read without a closing newline.
  EXPECT_EQ(
      (std::vector<std::string>{"(1,2),(3,4)", "(3,4),(1,2)", "(0,0),(9,9)"}),
      texts(list));
}

TEST(SegListReader, EmptyAndCommentOnlyFilesGiveNoSegments) {
  for (const char* content : {"", "# only\n\n   # comments\n\n"}) {
    TempFile file(content);
    SegList list;
    std::string printed;
    ASSERT_EQ(SUCCESS, readInto(list, file.name(), &printed));
    EXPECT_EQ(std::string("\nReading segments from file ") + file.name() +
                  "...\n0 segments in segment list\n",
              printed);
    EXPECT_TRUE(list.isEmpty());
  }
}

TEST(SegListReader, ReadsLongLinesWhole) {
  std::string word(300, 'd');     // a mark word that outgrows any short buffer
  std::string bad(2 << 20, 'x');  // a line longer than the read buffer
  TempFile file("(1,2),(3,4) " + word + "\n" + bad + "\n(5,6),(7,8)\n");
  SegList list;
  std::string printed;
  ASSERT_EQ(SUCCESS, readInto(list, file.name(), &printed));
  // The needle holds all 2097152 characters between the quotes, so a line cut short or split at a
  // buffer edge would not match.
  EXPECT_NE(std::string::npos,
            printed.find(std::string("(2): string \"") + bad + "\" not"));
  EXPECT_NE(std::string::npos, printed.find("2 segments in segment list"));
  ASSERT_EQ(2, list.numMembs);
  // A mark word starting with "d" gives mark 4 here, however long it is.
  EXPECT_EQ(4, list.first->membs[0].mark());
  EXPECT_STREQ("(5,6),(7,8)", list.first->membs[1].str().str());
}

TEST(SegListReader, ReadsManyLinesAcrossBufferRefills) {
  const int n = 120000;  // several megabytes
  // Each line carries its own index as x, so a line lost, doubled or torn at a refill shows up as
  // a wrong x at that index.
  std::string content;
  for (int i = 0; i < n; ++i)
    content += "(" + std::to_string(i) + ",-1),(" + std::to_string(i) +
               ",1234567)   # segment " + std::to_string(i) + "\n";
  TempFile file(content);
  SegList list;
  std::string printed;
  ASSERT_EQ(SUCCESS, readInto(list, file.name(), &printed));
  ASSERT_EQ(n, list.numMembs);
  ArIter<Seg> it(list);
  for (int i = 0; it.next() == 0; ++i) {
    ASSERT_EQ(i, it.memb->start.x);
    // Both ends share x, so y decides the stored order: -1 comes first and 1234567 is the end.
    ASSERT_EQ(1234567, it.memb->end.y);
  }
  EXPECT_EQ(std::string::npos, printed.find("not recognized"));
}

// A NUL anywhere makes a line not recognized, also where the text before
// it is a segment or the NUL sits in the comment; the message shows the whole
// line with each NUL as \0.
TEST(SegListReader, LinesWithNulAreNotRecognized) {
  using namespace std::string_literals;
  // The s suffix is needed: it passes on the literal's length, while a plain conversion to
  // std::string would stop at the first NUL.
  TempFile file(
      "\0(1,1),(2,2)\n"s
      "(1,2),(3,4)\0junk\n"s
      "(5,6),(7,8) # a \0 in the comment\r\n"s
      "\0\0\n"s
      "(0,0),(9,9)\n"s);
  SegList list;
  std::string printed;
  ASSERT_EQ(SUCCESS, readInto(list, file.name(), &printed));
  std::string name = file.name();
  EXPECT_EQ("\nReading segments from file " + name + "...\n" +  //
                "\n" + name +
                "(1): string \"\\0(1,1),(2,2)\" not recognized!\n" + "\n" +
                name + "(2): string \"(1,2),(3,4)\\0junk\" not recognized!\n" +
                "\n" + name +
                "(3): string \"(5,6),(7,8) # a \\0 in the comment\" not "
                "recognized!\n" +
                "\n" + name + "(4): string \"\\0\\0\" not recognized!\n" +
                "1 segments in segment list\n",
            printed);
  EXPECT_EQ((std::vector<std::string>{"(0,0),(9,9)"}), texts(list));
}

// Line numbers are counted in 64 bits: past 2^31 they stay positive.
TEST(SegListReader, NumbersLinesPastTwoToTheThirtyOne) {
  TempFile file("bad\n(0,0),(1,1)\nworse\n");
  SegList list;
  SegListReader reader(&list);
  ASSERT_EQ(0, reader.open(file.name()));
  // This has to come before readAll, which goes on counting from here. The first line then gets
  // number 2147483648, the valid segment takes 2147483649 silently, and "worse" gets 2147483650.
  reader.lineIdx = INT32_MAX - 1;  // as if 2^31 - 1 lines had been read
  StdoutCapture capture;
  EXPECT_EQ(SUCCESS, reader.readAll());
  std::string printed = capture.finish();
  std::string name = file.name();
  EXPECT_NE(std::string::npos,
            printed.find(name + "(2147483648): string \"bad\""));
  EXPECT_NE(std::string::npos,
            printed.find(name + "(2147483650): string \"worse\""));
  EXPECT_EQ(1, list.numMembs);
}

TEST(SegList, RecordsTheFirstTenMarkedSegments) {
  std::string content;
  // Marks alternate between a "d" right after the parenthesis and a "4" after a blank; both are
  // read as mark 4.
  for (int i = 0; i < 12; ++i)
    content += "(0," + std::to_string(i) + "),(1," + std::to_string(i) +
               (i % 2 ? ") 4\n" : ")d\n");
  content += "(5,5),(6,6) a\n";
  TempFile file(content);
  SegList list;
  std::string printed;
  ASSERT_EQ(SUCCESS, readInto(list, file.name(), &printed));
  EXPECT_EQ(13, list.numMembs);
  // Reaching ten marks stops only the recording: all 13 segments are still in the list.
  ASSERT_EQ(10, list.numMarked);
  for (int i = 0; i < 10; ++i) {
    // Comparing addresses shows that the entries point at the list's own members rather than at
    // copies, and y shows that they are in input order.
    EXPECT_EQ(&list.first->membs[i], list.marked[i]);
    EXPECT_EQ(i, list.marked[i]->start.y);
  }
}

TEST(SegListReader, ReportsFilesThatCannotBeOpened) {
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  std::string missing = (dir / "crosslint-no-such-file.txt").string();
  // A directory is tried as well because on Linux it can be opened for reading and fails only at
  // the first read; it must still count as a file that cannot be opened, with no heading printed.
  for (const std::string& name : {missing, dir.string()}) {
    SegList list;
    std::string printed;
    EXPECT_EQ(CANNOT_OPEN, readInto(list, name.c_str(), &printed));
    EXPECT_EQ("\nCannot open file " + name + "\n", printed);
    EXPECT_TRUE(list.isEmpty());
  }
}

TEST(SegListReader, ReportsReadErrors) {
  // Reading this file fails at once on Linux (offset 0 is never mapped).
  const char* name = "/proc/self/mem";
  if (!std::filesystem::exists(name)) GTEST_SKIP() << "no " << name;
  SegList list;
  std::string printed;
  EXPECT_EQ(READ_ERROR, readInto(list, name, &printed));
  // The open succeeds, so the heading comes before the error, and no segment count follows.
  EXPECT_EQ(std::string("\nReading segments from file ") + name +
                "...\n\nError reading file " + name + "\n",
            printed);
}

TEST(SegListReader, AcceptsLongFileNames) {
  // File systems commonly limit one name to 255 bytes, so the length comes from nested
  // directories: 10 + 120, 120 and 104 characters plus separators already exceed 340.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("crosslint-" + std::string(120, 'a'));
  std::filesystem::path deep = dir / std::string(120, 'b');
  std::filesystem::create_directories(deep);
  std::filesystem::path file = deep / (std::string(100, 'c') + ".txt");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(file) << "(0,0),(1,1)\n";
  std::string name = file.string();
  ASSERT_GT(name.size(), 340u);
  SegList list;
  std::string printed;
  EXPECT_EQ(SUCCESS, readInto(list, name.c_str(), &printed));
  EXPECT_EQ("\nReading segments from file " + name +
                "...\n1 segments in segment list\n",
            printed);
  std::filesystem::remove_all(dir);
}

TEST(FindContentEnd, CutsCommentAndTrailingBlanksOnly) {
  struct {
    const char* line;
    const char* content;
  } cases[] = {
      {"(1,2),(3,4)  # c", "(1,2),(3,4)"},
      {"# all comment", ""},
      {"abc\t ", "abc\t"},  // tabs stay
      {"   ", ""},
      {"x#y#z", "x"},
  };
  for (const auto& c : cases) {
    // The copy is needed because the terminator is written into the text at the returned position.
    // For "# all comment" that is the first character, which leaves an empty string.
    std::string line = c.line;
    *findContentEnd(line.data()) = 0;
    EXPECT_STREQ(c.content, line.c_str());
  }
}

}  // namespace
