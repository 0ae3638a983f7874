// The structured outputs read back: every record of every format against
// the text report of the same run, the line numbers against the input, and
// each format opened as a layer by ogrinfo.
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_bin_float.hpp>
#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CrosslintRun.h"
#include "CsvReader.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace e2e {
namespace {

const char* const kStructured[] = {"csv", "geojson", "geojsonseq"};

// One record as a structured format gives it; absent values are -1 or "".
struct Record {
  // The readers fill Record by position, so the order of its fields matters: swapping two of the
  // same type would mix up their values in fromCsv and fromFeature without a compile error.
  long long n = -1;
  std::string kind;
  long long line1 = -1, line2 = -1;
  std::string seg1, seg2, code, location;
  std::string geometry;            // WKT of the doubles
  std::string measure;             // a near miss's squared gap or length
  double distance = std::nan("");  // its square root, correctly rounded
};

// The square root of "p/q" or "p" to 300 bits, then to the nearest double:
// far finer than the halfway points between doubles that decide rounding.
double sqrtOfFraction(const std::string& text) {
  // The integers are read exactly, whatever their length, before the division. cpp_bin_float
  // counts its digits in base ten by default, so Wide carries about 300 decimal digits.
  typedef boost::multiprecision::number<
      boost::multiprecision::cpp_bin_float<300>>
      Wide;
  size_t bar = text.find('/');
  Wide v(boost::multiprecision::cpp_int(text.substr(0, bar)));
  if (bar != std::string::npos)
    v /= Wide(boost::multiprecision::cpp_int(text.substr(bar + 1)));
  return sqrt(v).convert_to<double>();
}

// Splits at each separator and keeps empty parts, so the result has at least one: an empty text
// gives one empty part, and "a" followed by a line feed, split there, gives "a" and "". That last
// empty part is how fromGeoJsonSeq sees that the text ends with a line feed.
std::vector<std::string> splitAt(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t at = s.find(sep, from);
    parts.push_back(s.substr(from, at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

// RFC 4180 rows with LF line ends.
std::vector<std::vector<std::string>> readCsv(const std::string& text) {
  support::CsvRows csv = support::readCsvRows(text, false);
  EXPECT_TRUE(csv.complete) << "last line without LF";
  return csv.rows;
}

// -1 cannot be mistaken for a line, since lines count from 1; it is also what a JSON null becomes
// in fromFeature.
long long optionalNumber(const std::string& s) {
  return s.empty() ? -1 : std::stoll(s);
}

// withMeasure: the run searched near misses, which adds two last columns.
std::vector<Record> fromCsv(const std::string& text, bool withMeasure) {
  std::vector<std::vector<std::string>> rows = readCsv(text);
  EXPECT_FALSE(rows.empty());
  // The expectation above does not stop the function, and a fatal assertion cannot be used in one
  // that returns a value, so this return protects the access to rows[0].
  if (rows.empty()) return {};
  std::vector<std::string> header = {
      "n", "kind", "line1", "seg1", "line2", "seg2", "code", "location", "wkt"};
  if (withMeasure) {
    header.push_back("measure");
    header.push_back("distance");
  }
  EXPECT_EQ(rows[0], header);
  std::vector<Record> records;
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(r.size(), header.size());
    // A row of the wrong width is dropped to keep the indexes below in range; its failure is
    // already recorded.
    if (r.size() != header.size()) continue;
    // The CSV puts each segment after its line number, while Record holds both numbers first,
    // hence index 4 before 3. Columns 9 and 10 are read only when the run has them, and an empty
    // distance becomes NaN.
    records.push_back(
        {std::stoll(r[0]), r[1], optionalNumber(r[2]), optionalNumber(r[4]),
         r[3], r[5], r[6], r[7], r[8], withMeasure ? r[9] : "",
         withMeasure && !r[10].empty() ? std::stod(r[10]) : std::nan("")});
  }
  return records;
}

std::string coordinateText(const json& c) {
  std::ostringstream s;
  s.precision(17);
  s << c[0].get<double>() << " " << c[1].get<double>();
  return s.str();
}

// The same WKT as the CSV's, made from GeoJSON coordinates.
std::string wktOf(const json& g) {
  // Three shapes are expected: one position for a Point, two for a LineString or a MultiPoint.
  // Another type fails the expectation and is still written as a MULTIPOINT.
  std::string type = g.at("type");
  const json& c = g.at("coordinates");
  if (type == "Point") return "POINT (" + coordinateText(c) + ")";
  if (type == "LineString")
    return "LINESTRING (" + coordinateText(c[0]) + ", " + coordinateText(c[1]) +
           ")";
  EXPECT_EQ(type, "MultiPoint");
  return "MULTIPOINT ((" + coordinateText(c[0]) + "), (" +
         coordinateText(c[1]) + "))";
}

Record fromFeature(const json& f, bool withMeasure) {
  EXPECT_EQ(f.at("type"), "Feature");
  const json& p = f.at("properties");
  // A null turns into the same absent value the CSV reader gives, -1 or an empty text. A property
  // that is missing altogether is different: at throws, and the test fails.
  auto number = [&](const char* k) {
    return p.at(k).is_null() ? -1LL : p.at(k).get<long long>();
  };
  auto text = [&](const char* k) {
    return p.at(k).is_null() ? std::string() : p.at(k).get<std::string>();
  };
  // Without a near distance there are eight: n, kind, two lines, two segments, code and location.
  // The measure and the distance make ten. Counting them catches extra properties, which the
  // lookups by name would not notice.
  EXPECT_EQ(p.size(), withMeasure ? 10u : 8u);
  double distance = withMeasure && !p.at("distance").is_null()
                        ? p.at("distance").get<double>()
                        : std::nan("");
  return {number("n"),
          text("kind"),
          number("line1"),
          number("line2"),
          text("seg1"),
          text("seg2"),
          text("code"),
          text("location"),
          wktOf(f.at("geometry")),
          withMeasure ? text("measure") : "",
          distance};
}

std::vector<Record> fromGeoJson(const std::string& text, bool withMeasure) {
  json doc = json::parse(text);
  EXPECT_EQ(doc.at("type"), "FeatureCollection");
  std::vector<Record> records;
  for (const json& f : doc.at("features"))
    records.push_back(fromFeature(f, withMeasure));
  return records;
}

std::vector<Record> fromGeoJsonSeq(const std::string& text, bool withMeasure) {
  std::vector<Record> records;
  std::vector<std::string> lines = splitAt(text, '\n');
  EXPECT_EQ(lines.back(), "");
  lines.pop_back();
  for (const std::string& line : lines)
    records.push_back(fromFeature(json::parse(line), withMeasure));
  return records;
}

// Brings the three formats to one list of records, so the tests can check them alike. Names other
// than csv and geojson go to the sequence reader. withMeasure must say whether the run had --near,
// or the checks of header and property count fail.
std::vector<Record> parseFormat(const std::string& format,
                                const std::string& text,
                                bool withMeasure = false) {
  if (format == "csv") return fromCsv(text, withMeasure);
  if (format == "geojson") return fromGeoJson(text, withMeasure);
  return fromGeoJsonSeq(text, withMeasure);
}

// The text report's line of a record.
std::string reportLine(const Record& r) {
  // Rebuilds the text line from the parts of a record, so that one string comparison covers kind,
  // segments, code and measure together. The code of a pair, such as hs: (-1,1,1,-1), goes in as
  // it is; an end such as first end gets its parentheses here.
  if (r.kind == "crossing")
    return "Inner crossing: segments " + r.seg1 + " and " + r.seg2 + ", " +
           r.code;
  if (r.kind == "coalescence")
    return "Partial coalescence: segments " + r.seg1 + " and " + r.seg2 + ", " +
           r.code;
  if (r.kind == "duplicity") return "Duplicity: segment " + r.seg1;
  if (r.kind == "undershoot")
    return "Undershoot: segment " + r.seg1 + ", (" + r.code + "), to segment " +
           r.seg2 + ", squared gap: " + r.measure;
  if (r.kind == "overshoot")
    return "Overshoot: segment " + r.seg1 + ", (" + r.code +
           "), past segment " + r.seg2 + ", squared length: " + r.measure;
  EXPECT_EQ(r.kind, "free-end");
  return "Free end: segment " + r.seg1 + ", (" + r.code + ")";
}

// The exact location in doubles, as the geometry must give it: each
// coordinate p/q as the nearest double, written shortest.
std::string expectedGeometry(const std::string& location) {
  // Copies the text and replaces just the numbers: "LINESTRING (55/2 0, 30 0)" becomes "LINESTRING
  // (27.5 0, 30 0)".
  std::string out;
  size_t i = 0;
  while (i < location.size()) {
    char c = location[i];
    if (c != '-' && !isdigit((unsigned char)c)) {
      out += c;
      ++i;
      continue;
    }
    // A number ends at a space, a comma or a closing parenthesis, so its sign and slash stay
    // inside it: -9/10 is taken whole.
    size_t end = location.find_first_of(" ,)", i);
    std::string number = location.substr(i, end - i);
    size_t slash = number.find('/');
    double v = std::stod(number.substr(0, slash));
    // Every structured test input keeps the fractions within doubles'
    // exact integers, so one division rounds correctly.
    if (slash != std::string::npos) v /= std::stod(number.substr(slash + 1));
    std::ostringstream s;
    s.precision(17);
    s << v;
    out += s.str();
    i = end;
  }
  return out;
}

// A WKT geometry as its type word and its numbers, for exact comparison of
// texts that may spell the same doubles differently.
std::pair<std::string, std::vector<double>> geometryValues(
    const std::string& wkt) {
  std::pair<std::string, std::vector<double>> v;
  size_t open = wkt.find('(');
  v.first = wkt.substr(0, open);
  const char* p = wkt.c_str() + open;
  while (*p) {
    if (*p == '-' || isdigit((unsigned char)*p)) {
      char* end;
      // strtod moves end past the number it read, and 12.7 and 12.699999999999999 give the same
      // double. Commas and inner parentheses are skipped, so the type word, the values and their
      // order decide.
      v.second.push_back(strtod(p, &end));
      p = end;
    } else {
      ++p;
    }
  }
  return v;
}

// The location of a duplicity or a free end, from its segment's text: the
// segment from its lesser end, the free end, or both ends as written.
std::string singleLocation(const Record& r) {
  // Near misses can be passed as well: their code is first end or second end, which leads to the
  // POINT of the free end.
  long long x1, y1, x2, y2;
  EXPECT_EQ(
      sscanf(r.seg1.c_str(), "(%lld,%lld),(%lld,%lld)", &x1, &y1, &x2, &y2), 4);
  auto pt = [](long long x, long long y) {
    return std::to_string(x) + " " + std::to_string(y);
  };
  if (r.kind == "duplicity") {
    EXPECT_EQ(r.code, "");
    // Lesser means smaller x, then smaller y: (5,1),(2,3) gives LINESTRING (2 3, 5 1), and a
    // vertical segment is ordered by its y.
    bool reversed = x1 > x2 || (x1 == x2 && y1 > y2);
    return reversed ? "LINESTRING (" + pt(x2, y2) + ", " + pt(x1, y1) + ")"
                    : "LINESTRING (" + pt(x1, y1) + ", " + pt(x2, y2) + ")";
  }
  if (r.code == "both ends")
    return "MULTIPOINT ((" + pt(x1, y1) + "), (" + pt(x2, y2) + "))";
  EXPECT_TRUE(r.code == "first end" || r.code == "second end") << r.code;
  return r.code == "first end" ? "POINT (" + pt(x1, y1) + ")"
                               : "POINT (" + pt(x2, y2) + ")";
}

// Physical lines of a file, as the reading messages number them.
std::vector<std::string> inputLines(const std::string& path) {
  // Blank and comment lines keep their place, so line k of the file is at index k - 1. A carriage
  // return is removed as part of the line end.
  std::vector<std::string> lines = splitAt(readFile(path), '\n');
  for (auto& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  return lines;
}

// Whether physical line `line` of the input writes segment text `seg`.
bool writesSegment(const std::vector<std::string>& lines, long long line,
                   const std::string& seg) {
  if (line < 1 || line > (long long)lines.size()) return false;
  const std::string& l = lines[line - 1];
  size_t start = l.find_first_not_of(" \t");
  // A matching prefix is enough, because a mark may follow the segment, as in "(1,2),(3,4) 4".
  return start != std::string::npos && l.compare(start, seg.size(), seg) == 0;
}

// A random file with the kinds the generator of the tests rarely meets
// alone: crossings, overlaps, duplicates (some reversed), comments, blank
// lines, marked segments and an unrecognised line.
std::string randomInput(unsigned seed) {
  // A fixed seed gives the same file on each run with the same standard library, so a failure can
  // be repeated.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> coord(0, 60), len(-8, 8), pick(0, 9);
  std::string text = "# random segments\n";
  std::vector<std::string> written;
  for (int i = 0; i < 400; ++i) {
    int k = pick(rng);
    // Draw 0 repeats an earlier segment; while there is none it falls through to a new one, which
    // also avoids a remainder by zero.
    if (k == 0 && !written.empty()) {
      text += written[rng() % written.size()] + "\n";  // a duplicate
    } else if (k == 1) {
      text += "\n   # comment\n";
    } else {
      int x = coord(rng), y = coord(rng);
      // Draw 2 makes a horizontal segment. With 61 possible heights and 400 rounds, several of
      // these can share a line and overlap.
      int dx = len(rng), dy = k == 2 ? 0 : len(rng);
      // Keeps the two ends apart: a draw of (0,0) becomes a segment of length 1.
      if (dx == 0 && dy == 0) dx = 1;
      std::string s = "(" + std::to_string(x) + "," + std::to_string(y) +
                      "),(" + std::to_string(x + dx) + "," +
                      std::to_string(y + dy) + ")";
      // Stored without the indent and the mark, so a later duplicate repeats only the two ends.
      written.push_back(s);
      text += "  " + s + (k == 3 ? " 4" : "") + "\n";
    }
  }
  return text + "not a segment\n";
}

// Inputs with every kind: the demonstration files and random ones.
std::vector<std::string> testInputs(const TempDir& dir) {
  std::vector<std::string> inputs;
  for (const char* name : {"SegList0.txt", "CrossingGrid.txt",
                           "ClosedNetwork.txt", "BadLines.txt"})
    inputs.push_back(std::string(TESTDATA_DIR) + "/" + name);
  for (unsigned seed = 1; seed <= 3; ++seed)
    inputs.push_back(
        dir.write("random" + std::to_string(seed) + ".txt", randomInput(seed)));
  return inputs;
}

TEST(OutputFormats, TextFormatIsTheDefaultByteForByte) {
  TempDir dir;
  for (const std::string& input : testInputs(dir)) {
    SCOPED_TRACE(input);
    RunResult plain = runCrosslint({input}, dir.path());
    for (const std::vector<std::string>& opt :
         std::vector<std::vector<std::string>>{{"--format=text"},
                                               {"-f", "text"},
                                               {"-ftext"},
                                               {"--format", "text"}}) {
      std::vector<std::string> args = opt;
      args.push_back(input);
      RunResult r = runCrosslint(args, dir.path());
      // Timings are the one part allowed to differ; standard error and the status must be equal as
      // they are.
      EXPECT_EQ(maskTimings(r.out), maskTimings(plain.out));
      EXPECT_EQ(r.err, plain.err);
      EXPECT_EQ(r.status, plain.status);
    }
  }
}

// The text report is the reference: record i of a structured format must rebuild its line i. What
// the report does not show is checked elsewhere, the line numbers against the input file and the
// rounded geometry against the exact location.
TEST(OutputFormats, EveryRecordMatchesTheTextReport) {
  TempDir dir;
  int kindsSeen[4] = {};
  for (const std::string& input : testInputs(dir)) {
    ParsedReport text = parseReport(runCrosslint({input}, dir.path()).out);
    ASSERT_TRUE(text.found);
    std::vector<std::string> lines = inputLines(input);
    for (const char* format : kStructured) {
      SCOPED_TRACE(input + " " + format);
      RunResult r = runCrosslint({"--format", format, input}, dir.path());
      ASSERT_EQ(r.status, 0);
      // The run's lines go to standard error, the data alone to stdout.
      EXPECT_NE(r.err.find("Reading segments from file"), std::string::npos);
      EXPECT_NE(r.err.find("Focused time in seconds"), std::string::npos);
      std::vector<Record> records = parseFormat(format, r.out);
      ASSERT_EQ(records.size(), text.lines.size());
      for (size_t i = 0; i < records.size(); ++i) {
        const Record& rec = records[i];
        SCOPED_TRACE(text.lines[i]);
        EXPECT_EQ(rec.n, (long long)i + 1);
        EXPECT_EQ(reportLine(rec), text.lines[i]);
        EXPECT_TRUE(writesSegment(lines, rec.line1, rec.seg1)) << rec.line1;
        bool pair = rec.kind == "crossing" || rec.kind == "coalescence";
        if (pair) {
          EXPECT_TRUE(writesSegment(lines, rec.line2, rec.seg2)) << rec.line2;
        } else if (rec.kind == "duplicity") {
          // The copy read first, then its partner: the same two ends.
          EXPECT_TRUE(writesSegment(lines, rec.line2, rec.seg2)) << rec.line2;
          EXPECT_GT(rec.line2, rec.line1);
          EXPECT_EQ(singleLocation(rec), rec.location);
        } else {
          EXPECT_EQ(rec.line2, -1);
          EXPECT_EQ(rec.seg2, "");
        }
        if (rec.kind == "crossing") {
          EXPECT_EQ(rec.location.rfind("POINT (", 0), 0u) << rec.location;
        } else if (rec.kind == "coalescence") {
          EXPECT_EQ(rec.location.rfind("LINESTRING (", 0), 0u);
        } else {
          EXPECT_EQ(rec.location, singleLocation(rec));
        }
        EXPECT_EQ(geometryValues(rec.geometry),
                  geometryValues(expectedGeometry(rec.location)))
            << rec.geometry;
        // Slot 3 takes the remaining kind, free-end; reportLine has already failed the test for an
        // unknown name.
        kindsSeen[rec.kind == "crossing"      ? 0
                  : rec.kind == "coalescence" ? 1
                  : rec.kind == "duplicity"   ? 2
                                              : 3]++;
      }
      // --quiet leaves the data alone.
      RunResult quiet =
          runCrosslint({"-q", "--format", format, input}, dir.path());
      EXPECT_EQ(quiet.err, "");
      EXPECT_EQ(quiet.out, r.out);
    }
  }
  // Shows that the branches above were reached: if the inputs lacked a kind, its checks would not
  // run and the loop would still pass.
  for (int k = 0; k < 4; ++k) EXPECT_GT(kindsSeen[k], 0) << "kind " << k;
}

TEST(OutputFormats, FiltersApplyToEveryFormat) {
  TempDir dir;
  std::string input = std::string(TESTDATA_DIR) + "/SegList0.txt";
  for (const char* format : kStructured) {
    SCOPED_TRACE(format);
    std::vector<Record> all = parseFormat(
        format, runCrosslint({"-f", format, input}, dir.path()).out);
    std::vector<Record> some = parseFormat(
        format,
        runCrosslint({"-f", format, "--ignore=free-end", input}, dir.path())
            .out);
    std::vector<std::string> expected, got;
    for (const Record& r : all)
      if (r.kind != "free-end") expected.push_back(reportLine(r));
    for (size_t i = 0; i < some.size(); ++i) {
      // Filtered records are numbered again from 1 without gaps, so n is compared with the
      // position and not with the unfiltered run.
      EXPECT_EQ(some[i].n, (long long)i + 1);
      got.push_back(reportLine(some[i]));
    }
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(got.empty());
  }
}

// Runs a command and returns its standard output.
std::string capture(const std::string& command) {
  // A shell runs the command, so the callers put the path in quotes. If the command cannot start,
  // the result is empty and their search for the feature count fails.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(OutputFormats, OgrinfoOpensEveryFormatAsALayer) {
  if (std::string(OGRINFO_EXE).empty())
    GTEST_SKIP() << "ogrinfo (Debian package gdal-bin) is not installed";
  TempDir dir;
  std::string input = std::string(TESTDATA_DIR) + "/SegList0.txt";
  ParsedReport text = parseReport(runCrosslint({input}, dir.path()).out);
  int points = 0, lines = 0, multipoints = 0;
  for (const Record& r :
       parseFormat("csv", runCrosslint({"-f", "csv", input}, dir.path()).out)) {
    // Each prefix test adds 0 or 1, and MULTIPOINT is not counted as POINT because the match must
    // be at the start.
    points += r.geometry.rfind("POINT", 0) == 0;
    lines += r.geometry.rfind("LINESTRING", 0) == 0;
    multipoints += r.geometry.rfind("MULTIPOINT", 0) == 0;
  }
  // The product is 0 as soon as one shape is missing, and comparing the count of that shape would
  // then prove little.
  ASSERT_GT(points * lines * multipoints, 0);

  // GeoJSON has a fixed place for the geometry, but the CSV driver must be told that the column
  // wkt holds it, and here also not to repeat that column as a field.
  const struct {
    const char* format;
    const char* file;
    const char* openOptions;
  } layers[] = {
      {"csv", "records.csv",
       "-oo GEOM_POSSIBLE_NAMES=wkt -oo KEEP_GEOM_COLUMNS=NO"},
      {"geojson", "records.geojson", ""},
      {"geojsonseq", "records.geojsonl", ""},
  };
  for (const auto& l : layers) {
    SCOPED_TRACE(l.format);
    std::string path = dir.path() + "/" + l.file;
    ASSERT_EQ(
        runCrosslint({"-f", l.format, "-o", path, input}, dir.path()).status,
        0);
    std::string info = capture(std::string(OGRINFO_EXE) + " -ro -al " +
                               l.openOptions + " '" + path + "' 2>&1");
    EXPECT_NE(info.find("Feature Count: " + std::to_string(text.heading)),
              std::string::npos)
        << info;
    // Each feature's geometry, as ogrinfo prints it on its own line.
    EXPECT_EQ(countOf(info, "\n  POINT ("), points) << info;
    // The line break and two spaces tie the match to the start of a line, so the location field,
    // printed after its name, is not counted.
    EXPECT_EQ(countOf(info, "\n  LINESTRING ("), lines);
    EXPECT_EQ(countOf(info, "\n  MULTIPOINT ("), multipoints);
    EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
  }
}

TEST(OutputFormats, NearMissesMatchTheTextReport) {
  TempDir dir;
  int undershoots = 0, overshoots = 0;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::string input =
        dir.write("random" + std::to_string(seed) + ".txt", randomInput(seed));
    ParsedReport text =
        parseReport(runCrosslint({"--near=2", input}, dir.path()).out);
    std::vector<std::string> lines = inputLines(input);
    for (const char* format : kStructured) {
      SCOPED_TRACE(input + " " + format);
      RunResult r = runCrosslint({"-q", "--near=2", "--format", format, input},
                                 dir.path());
      ASSERT_EQ(r.status, 0);
      std::vector<Record> records = parseFormat(format, r.out, true);
      ASSERT_EQ(records.size(), text.lines.size());
      for (size_t i = 0; i < records.size(); ++i) {
        const Record& rec = records[i];
        SCOPED_TRACE(text.lines[i]);
        EXPECT_EQ(reportLine(rec), text.lines[i]);
        bool under = rec.kind == "undershoot", over = rec.kind == "overshoot";
        // The other kinds must have neither value: the columns are empty in CSV, the properties
        // null in GeoJSON, and the distance is NaN after reading.
        if (!under && !over) {
          EXPECT_EQ(rec.measure, "");
          EXPECT_TRUE(std::isnan(rec.distance));
          continue;
        }
        undershoots += under;
        overshoots += over;
        // Compared for equality, without a tolerance: the printed distance must be the double
        // nearest to the root of the exact measure.
        EXPECT_EQ(rec.distance, sqrtOfFraction(rec.measure)) << rec.measure;
        EXPECT_TRUE(writesSegment(lines, rec.line2, rec.seg2)) << rec.line2;
        // The gap starts at the free end, the overshooting piece ends there.
        std::string point = singleLocation(rec);
        // Takes the coordinates out of a text like "POINT (10 0)": 7 characters stand before them
        // and 1 after, so the length is 12 - 8 = 4 and the result is "10 0".
        std::string end = point.substr(7, point.size() - 8);
        if (under) {
          EXPECT_EQ(rec.location.rfind("LINESTRING (" + end + ", ", 0), 0u)
              << rec.location;
        } else {
          // The location has a single comma, so the text from there on is the last point: for a
          // piece from 55/2 to 30 at height 0 it is ", 30 0)".
          EXPECT_EQ(rec.location.substr(rec.location.find(", ")),
                    ", " + end + ")")
              << rec.location;
        }
        EXPECT_EQ(geometryValues(rec.geometry),
                  geometryValues(expectedGeometry(rec.location)))
            << rec.geometry;
      }
    }
  }
  // The loop would also pass on inputs without near misses, so both kinds must have been seen.
  EXPECT_GT(undershoots, 0);
  EXPECT_GT(overshoots, 0);

  // The measure column and property keep the layers readable.
  if (std::string(OGRINFO_EXE).empty()) return;
  std::string input = dir.path() + "/random1.txt";
  ParsedReport text =
      parseReport(runCrosslint({"--near=2", input}, dir.path()).out);
  for (const char* file : {"near.csv", "near.geojson"}) {
    SCOPED_TRACE(file);
    std::string path = dir.path() + "/" + file;
    // The last letter tells the two names apart: v for csv, n for geojson.
    std::string format = path.back() == 'v' ? "csv" : "geojson";
    ASSERT_EQ(
        runCrosslint({"--near=2", "-f", format, "-o", path, input}, dir.path())
            .status,
        0);
    // -so asks for a summary, with the fields, their types and the feature count, but without the
    // features themselves.
    std::string info =
        capture(std::string(OGRINFO_EXE) + " -ro -al -so " +
                (format == "csv" ? "-oo GEOM_POSSIBLE_NAMES=wkt " : "") + "'" +
                path + "' 2>&1");
    EXPECT_NE(info.find("Feature Count: " + std::to_string(text.heading)),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("measure: String"), std::string::npos) << info;
    // CSV fields are text to OGR unless told otherwise.
    EXPECT_NE(
        info.find(format == "csv" ? "distance: String" : "distance: Real"),
        std::string::npos)
        << info;
    EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
  }
}

}  // namespace
}  // namespace e2e
