// The quoting of the structured formats' texts: CSV fields and JSON
// strings hold any name a GIS source gives (layers named by their users).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "WriterSupport.h"

namespace {

// What a LineBuffer holds after put(buffer), written out and read back.
template <typename Put>
std::string written(Put put) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  EXPECT_NE(f, nullptr);
  LineBuffer line;
  put(line);
  EXPECT_EQ(0, line.flushTo(f));
  fclose(f);
  std::string s(data, size);
  free(data);
  return s;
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
