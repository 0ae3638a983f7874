// Which reader takes an input, and passwords kept out of source names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "InputChoice.h"
#include "TempFiles.h"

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
      {"Empty", "", FirstLine::NONE},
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
