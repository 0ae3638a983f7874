// Pieces the record writers share: an output buffer that records are put
// together in and written from in large blocks, and number formatting
// without printf, which would dominate the time of a report of millions of
// records.
#ifndef CROSSLINT_WRITERSUPPORT_H
#define CROSSLINT_WRITERSUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "report/writers/RecordWriter.h"

class SegSources;

// Records being put together. It is written out whenever less room is left
// than a record of every format needs but for its texts; a record with
// longer texts (a source's layer name) makes it grow, throwing bad_alloc
// when it cannot, unless reserve made the room before.
class LineBuffer {
 public:
  static constexpr size_t CAPACITY = 256 * 1024;
  static constexpr size_t MAX_RECORD = 4096;

  void clear() { len = 0; }
  void put(char c) {
    room(1);
    buf[len++] = c;
  }
  void put(std::string_view s) {
    if (s.empty()) return;  // an empty view may have no data at all
    room(s.size());
    memcpy(buf.get() + len, s.data(), s.size());
    len += s.size();
  }
  // Makes room for records of up to textBytes bytes of texts as
  // putJsonString or putCsvField write them, beyond MAX_RECORD: a writer
  // calls it before its first byte so that writing allocates no more.
  // Throws bad_alloc.
  // A buffer written out at more than blockBytes (a piece of records made
  // apart) reserves for that many instead of CAPACITY.
  void reserve(size_t textBytes, size_t blockBytes = CAPACITY) {
    if (blockBytes + textBytes > len) room(blockBytes + textBytes - len);
  }
  // reserve for the layer names of sources, two a record; nothing without.
  void reserveForLayerNames(const SegSources* sources) {
    reserve(layerNameBytes(sources));
  }
  // The text bytes of a record's two layer names of sources; 0 without.
  static size_t layerNameBytes(const SegSources* sources);
  // Bytes put together and not written yet.
  size_t size() const { return len; }
  // Bytes putJsonString writes at most for a text of n bytes.
  static size_t jsonBytes(size_t n) { return 6 * n + 2; }
  void putInt(int64_t v);
  // The shortest decimal that reads back as v, in fixed notation.
  void putDouble(double v);
  // A JSON string literal with its quotes; bytes that are not UTF-8 become
  // U+FFFD, so that the output stays UTF-8 whatever a source's names hold.
  void putJsonString(std::string_view s);
  // A CSV field, quoted when it holds a comma, a quote or a line end.
  void putCsvField(std::string_view s);
  // Ends a record: writes the buffer to out when it is nearly full. 0, or
  // -1 when writing failed.
  int endRecord(FILE* out) {
    return len > CAPACITY - MAX_RECORD ? flushTo(out) : 0;
  }
  // Writes the buffer to out and clears it: 0, or -1 when writing failed.
  int flushTo(FILE* out);
  // What is put together and not yet written.
  std::string_view text() const { return {buf.get(), len}; }

 private:
  std::unique_ptr<char[]> buf{new char[CAPACITY]};
  size_t cap = CAPACITY;
  size_t len = 0;

  // At least n bytes free after len.
  void room(size_t n) {
    if (n > cap - len) grow(n);
  }
  void grow(size_t n);
};

// A report held in memory until it is complete, for an output that cannot
// take back what it has received (standard output): its writer writes to
// stream(), and the whole is passed on once written. Writing to stream()
// fails only when memory runs out.
class HeldOutput {
 public:
  HeldOutput() = default;
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;
  ~HeldOutput();

  // Opens the stream: false when memory ran out.
  bool open();
  FILE* stream() const { return file; }
  // Whether everything written to stream() is held.
  bool complete() { return fflush(file) == 0 && !ferror(file); }
  // Writes what is held to out: 0, or -1 when writing failed. Allocates
  // nothing.
  int passTo(FILE* out) const {
    return size == 0 || fwrite(data, 1, size, out) == size ? 0 : -1;
  }

 private:
  FILE* file = nullptr;
  char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;

  static ssize_t append(void* cookie, const char* buf, size_t len);
};

// GeoJSON's name of a geometry type: "Point", "LineString", "MultiPoint".
const char* geoJsonTypeName(DisplayGeometry::Type t);

#endif  // CROSSLINT_WRITERSUPPORT_H
