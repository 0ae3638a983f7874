// The text fields the record writers share: CSV fields and JSON strings
// hold any name a GIS source gives (layers named by their users) as valid
// quoted UTF-8, and texts longer than a record's usual room are written
// whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TempFiles.h"
#include "readers/SegSources.h"
#include "report/writers/WriterSupport.h"

namespace {

// What the buffer holds after put, through a file.
template <class Put>
std::string written(Put put) {
  support::TempDir dir;
  const std::string path = dir.path() + "/out";
  FILE* f = fopen(path.c_str(), "w+b");
  EXPECT_NE(f, nullptr);
  LineBuffer line;
  put(line);
  EXPECT_EQ(line.flushTo(f), 0);
  std::string s;
  rewind(f);
  for (int c; (c = fgetc(f)) != EOF;) s += (char)c;
  fclose(f);
  return s;
}

TEST(LineBuffer, JsonStringsAreEscapedUtf8) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"roads", "\"roads\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\x01\x1f\x10\n", "\"\\u0001\\u001f\\u0010\\u000a\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      // Every byte that starts no well-formed sequence is one U+FFFD.
      {"r\xff"
       "d",
       "\"r\xef\xbf\xbd"
       "d\""},
      {"\xc3", "\"\xef\xbf\xbd\""},                  // cut short
      {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // cut short
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // overlong
      {"\xed\xa0\x80",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
      {"\xf4\x90\x80\x80",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\x80x", "\"\xef\xbf\xbdx\""},  // a stray continuation byte
  };
  for (const Case& c : cases)
    EXPECT_EQ(written([&](LineBuffer& l) { l.putJsonString(c.in); }), c.out)
        << c.in;
}

// A text far beyond a record's room, near the end of a full buffer: written
// whole, nothing outside the buffer touched (the sanitizer builds see it).
TEST(LineBuffer, LongTextsAreWrittenWhole) {
  const std::string name(3 * LineBuffer::MAX_RECORD, '\x01');
  const std::string filler(LineBuffer::CAPACITY - LineBuffer::MAX_RECORD, 'x');
  std::string json = "\"";
  for (size_t i = 0; i < name.size(); ++i) json += "\\u0001";
  json += "\"";
  EXPECT_EQ(written([&](LineBuffer& l) {
              l.put(filler);
              l.putJsonString(name);
            }),
            filler + json);
  std::string csv = written([&](LineBuffer& l) {
    l.put(filler);
    l.putCsvField(std::string(2 * LineBuffer::MAX_RECORD, '"'));
  });
  EXPECT_EQ(
      csv, filler + "\"" + std::string(4 * LineBuffer::MAX_RECORD, '"') + "\"");
  // Room made for the longest layer name before the first byte.
  SegSources sources;
  sources.layerNames = {"a", name};
  EXPECT_EQ(written([&](LineBuffer& l) {
              l.reserveForLayerNames(&sources);
              l.put(filler);
              l.putJsonString(name);
              l.putJsonString(name);
            }),
            filler + json + json);
}

TEST(WriterSupport, QuotesCsvFieldsAndEscapesJsonStrings) {
  struct Case {
    std::string text;
    const char* csv;
    const char* json;
  };
  const Case cases[] = {
      {"roads", "roads", "\"roads\""},
      {"a,b", "\"a,b\"", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \\\"hi\\\"\""},
      {"C:\\data\\x", "C:\\data\\x", "\"C:\\\\data\\\\x\""},
      {"two\nlines\r", "\"two\nlines\r\"", "\"two\\u000alines\\u000d\""},
      {std::string("\x01\x10\x1f\x7f", 4), "\x01\x10\x1f\x7f",
       "\"\\u0001\\u0010\\u001f\x7f\""},
      {"", "", "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.csv, written([&](LineBuffer& l) { l.putCsvField(c.text); }));
    EXPECT_EQ(c.json, written([&](LineBuffer& l) { l.putJsonString(c.text); }));
  }
}

}  // namespace
