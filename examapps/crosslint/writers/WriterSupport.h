// Pieces the record writers share: a line buffer that each record is put
// together in and written from at once, and number formatting without
// printf, which would dominate the time of a report of millions of records.
#ifndef CROSSLINT_WRITERSUPPORT_H
#define CROSSLINT_WRITERSUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "RecordWriter.h"

// A record's text being put together. Its capacity holds the longest
// record of every format.
class LineBuffer {
 public:
  static constexpr size_t CAPACITY = 4096;

  void clear() { len = 0; }
  void put(char c) { buf[len++] = c; }
  void put(std::string_view s) {
    memcpy(buf + len, s.data(), s.size());
    len += s.size();
  }
  void putInt(int64_t v);
  // The shortest decimal that reads back as v, in fixed notation.
  void putDouble(double v);
  // A JSON string literal with its quotes.
  void putJsonString(std::string_view s);
  // A CSV field, quoted when it holds a comma, a quote or a line end.
  void putCsvField(std::string_view s);
  // Writes the buffer to out and clears it: 0, or -1 when writing failed.
  int flushTo(FILE* out);

 private:
  char buf[CAPACITY];
  size_t len = 0;
};

// GeoJSON's name of a geometry type: "Point", "LineString", "MultiPoint".
const char* geoJsonTypeName(DisplayGeometry::Type t);

#endif  // CROSSLINT_WRITERSUPPORT_H
