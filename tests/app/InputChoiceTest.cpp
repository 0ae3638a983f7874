// Which reader takes an input, and passwords kept out of source names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TempFiles.h"
#include "model/SegList.h"
#include "readers/InputChoice.h"
#include "readers/SegTextReader.h"

namespace {

using support::TempFile;

namespace fs = std::filesystem;

TEST(InputChoice, DecidesFromRequestNameAndFirstLine) {
  const InputRequest AUTO = InputRequest::AUTO;
  const InputKind TEXT = InputKind::TEXT, OGR = InputKind::OGR;
  struct Case {
    const char* name;
    InputRequest request;
    FirstLine firstLine;
    InputKind kind;
  };
  const Case cases[] = {
      // A vector extension in any case, with content that is not segments.
      {"roads.shp", AUTO, FirstLine::OTHER, OGR},
      {"dir.d/roads.GPKG", AUTO, FirstLine::OTHER, OGR},
      {"a.geojson", AUTO, FirstLine::OTHER, OGR},
      {"a.json", AUTO, FirstLine::OTHER, OGR},
      {"a.fgb", AUTO, FirstLine::OTHER, OGR},
      {"a.gml", AUTO, FirstLine::OTHER, OGR},
      {"a.kml", AUTO, FirstLine::OTHER, OGR},
      {"a.sqlite", AUTO, FirstLine::OTHER, OGR},
      {"a.Csv", AUTO, FirstLine::OTHER, OGR},
      {"missing.shp", AUTO, FirstLine::UNREADABLE, OGR},
      // An empty file with a GIS name is a GIS file without its content.
      {"empty.gpkg", AUTO, FirstLine::NO_BYTES, OGR},
      {"empty.txt", AUTO, FirstLine::NO_BYTES, TEXT},
      {"empty.gpkg", InputRequest::TEXT, FirstLine::NO_BYTES, TEXT},
      // Segment text keeps its meaning whatever the name.
      {"roads.csv", AUTO, FirstLine::SEGMENT, TEXT},
      {"roads.geojson", AUTO, FirstLine::NONE, TEXT},
      // Other names are segment text, whatever they hold.
      {"roads.txt", AUTO, FirstLine::OTHER, TEXT},
      {"roads", AUTO, FirstLine::OTHER, TEXT},
      {"shp", AUTO, FirstLine::OTHER, TEXT},
      {"roads.shp.txt", AUTO, FirstLine::OTHER, TEXT},
      {"dir.gpkg/roads", AUTO, FirstLine::OTHER, TEXT},
      {"roads.shpx", AUTO, FirstLine::OTHER, TEXT},
      // Connection strings, in any case, never name a file.
      {"PG:dbname=gis", AUTO, FirstLine::UNREADABLE, OGR},
      {"pg:dbname=gis", AUTO, FirstLine::UNREADABLE, OGR},
      // A request overrides everything.
      {"roads.txt", InputRequest::OGR, FirstLine::SEGMENT, OGR},
      {"roads.shp", InputRequest::TEXT, FirstLine::OTHER, TEXT},
      {"PG:dbname=gis", InputRequest::TEXT, FirstLine::OTHER, TEXT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decideInput(c.name, c.request, c.firstLine), c.kind) << c.name;
}

TEST(InputChoice, PeeksAtTheFirstContentLineAsTheSegmentReaderSeesIt) {
  struct Case {
    const char* name;
    std::string content;
    FirstLine firstLine;
  };
  const Case cases[] = {
      {"Empty", "", FirstLine::NO_BYTES},
      {"OneNewline", "\n", FirstLine::NONE},
      {"CommentsAndBlanks", "# a\n\n  \t\n#\n", FirstLine::NONE},
      {"Segment", "  (1,2),(3,4)\n", FirstLine::SEGMENT},
      {"SegmentAfterComments", "# h\n\r\n(1,2),(3,4) d\nWKT\n",
       FirstLine::SEGMENT},
      {"NoFinalNewline", "(1,2),(3,4)", FirstLine::SEGMENT},
      {"CsvHeader", "WKT,id\n\"LINESTRING (0 0,1 1)\",1\n", FirstLine::OTHER},
      {"Json", "{\"type\": \"FeatureCollection\"}", FirstLine::OTHER},
      {"HalfASegment", "(1,2)\n(1,2),(3,4)\n", FirstLine::OTHER},
      {"Binary", std::string("\x00\x00\x27\x0a(1,2),(3,4)\n", 16),
       FirstLine::OTHER},
      {"HugeFirstLine", std::string(200000, ' ') + "(1,2),(3,4)\n",
       FirstLine::OTHER},
  };
  for (const Case& c : cases) {
    TempFile file(c.content);
    EXPECT_EQ(peekFirstLine(file.name()), c.firstLine) << c.name;
  }
  EXPECT_EQ(peekFirstLine(fs::temp_directory_path().string()),
            FirstLine::UNREADABLE);
  EXPECT_EQ(peekFirstLine("no/such/file.shp"), FirstLine::UNREADABLE);
}

TEST(InputChoice, LooksIntoVectorNamedFilesOnly) {
  fs::path dir = fs::temp_directory_path() /
                 ("crosslint-choice-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto write = [&](const char* name, const char* content) {
    std::ofstream(dir / name) << content;
    return (dir / name).string();
  };
  EXPECT_EQ(chooseInput(write("seg.csv", "(0,0),(1,1)\n"), InputRequest::AUTO),
            InputKind::TEXT);
  EXPECT_EQ(chooseInput(write("wkt.csv", "WKT\n"), InputRequest::AUTO),
            InputKind::OGR);
  EXPECT_EQ(chooseInput(write("wkt.txt", "WKT\n"), InputRequest::AUTO),
            InputKind::TEXT);
  EXPECT_EQ(chooseInput("PG:dbname=x", InputRequest::AUTO), InputKind::OGR);
  fs::remove_all(dir);
}

// A file that cannot be read again: the bytes read to decide stay in the
// object and reach the segment reader first, whatever the peek needed.
TEST(InputFile, PeekedBytesOfAPipeReachTheSegmentReader) {
  struct Case {
    const char* name;
    std::string content;
    FirstLine firstLine;
    int32_t numSegs;  // read as segment text from the pipe
  };
  const std::string comments(9000, '#');  // beyond two reads of the peek
  const Case cases[] = {
      {"Segments", "(0,0),(1,1)\n(0,1),(1,0)\n", FirstLine::SEGMENT, 2},
      {"AfterLongComment", comments + "\n(0,0),(1,1)\n(2,2),(3,3)",
       FirstLine::SEGMENT, 2},
      {"CommentsOnly", "# none\n\n", FirstLine::NONE, 0},
      {"Nothing", "", FirstLine::NO_BYTES, 0},
      {"Json", "{\"type\": \"FeatureCollection\"}\n(0,0),(1,1)\n",
       FirstLine::OTHER, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], c.content.data(), c.content.size()),
              (ssize_t)c.content.size());
    close(fds[1]);
    InputFile file;
    file.fd = fds[0];
    EXPECT_EQ(file.peekFirstLine(), c.firstLine);
    EXPECT_EQ(c.content.compare(0, file.head.size(), file.head), 0);
    SegList list;
    EXPECT_EQ(readSegText(list, "pipe", 1, &file), SUCCESS);
    EXPECT_EQ(list.numMembs, c.numSegs);
    EXPECT_EQ(file.fd, -1);  // the reader took it over
  }
}

// A regular file is looked into at its offsets: the reader starts at 0.
TEST(InputFile, RegularFileIsReadWholeAfterThePeek) {
  TempFile text("# a\n(0,0),(1,1)\n(0,1),(1,0)\n");
  InputFile file;
  ASSERT_EQ(file.open(text.name()), 0);
  EXPECT_TRUE(file.regular);
  EXPECT_EQ(file.peekFirstLine(), FirstLine::SEGMENT);
  EXPECT_EQ(file.head, "");
  SegList list;
  EXPECT_EQ(readSegText(list, text.name(), 1, &file), SUCCESS);
  EXPECT_EQ(list.numMembs, 2);
}

TEST(ShownName, MasksPasswordsAndWritesControlsAsHex) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"roads.gpkg", "roads.gpkg"},
      {"x\x1b[31mred.txt", "x\\x1B[31mred.txt"},
      {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
      {"del\x7f", "del\\x7F"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"n\xff.txt", "n\\xFF.txt"},       // not UTF-8
      {"cut\xe2\x82", "cut\\xE2\\x82"},  // a sequence cut short
      {"csi\xc2\x9b"
       "2J",
       "csi\\xC2\\x9B2J"},                                 // a C1 control
      {"\xc3\xa9t\xc3\xa9.shp", "\xc3\xa9t\xc3\xa9.shp"},  // UTF-8 stays
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
      {"postgresql://u:secret@host/db", "postgresql://u:***@host/db"},
      {"PG:password=\x1b]0;x", "PG:password=***"},
  };
  for (const Case& c : cases) EXPECT_EQ(shownName(c.in), c.out) << c.in;
}

TEST(MaskPasswords, HidesEveryPasswordAndNothingElse) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"PG:dbname=gis password=secret host=db",
       "PG:dbname=gis password=*** host=db"},
      {"PG:password=secret", "PG:password=***"},
      {"PG:PASSWORD = 'a b\\' c' user=u", "PG:password=*** user=u"},
      {"PG:dbname=a password='unterminated", "PG:dbname=a password=***"},
      {"PG:host=x password=p1 dbname=y password=p2",
       "PG:host=x password=*** dbname=y password=***"},
      {"postgresql://me:secret@db:5432/gis", "postgresql://me:***@db:5432/gis"},
      {"postgresql://db/gis?user=me&password=secret&sslmode=off",
       "postgresql://db/gis?user=me&password=***&sslmode=off"},
      {"postgresql://me@db/gis", "postgresql://me@db/gis"},
      {"PG:dbname=gis oldpassword=x", "PG:dbname=gis oldpassword=x"},
      {"PG:dbname=password", "PG:dbname=password"},
      {"roads.gpkg", "roads.gpkg"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(maskPasswords(c.in), c.out) << c.in;
}

TEST(MaskPasswords, APasswordHoldingTheAtSignIsHiddenWhole) {
  // The host follows the last '@' of the authority: the password's own
  // '@' is part of it.
  EXPECT_EQ(maskPasswords("postgresql://u:p@ss@host/db"),
            "postgresql://u:***@host/db");
}

}  // namespace
