// A small reader of the CSV texts the tests read back (RFC 4180: quoted
// fields may hold commas, quotes and line ends).
#ifndef TARVO_TESTS_SUPPORT_CSVREADER_H
#define TARVO_TESTS_SUPPORT_CSVREADER_H

#include <string>
#include <vector>

namespace support {

struct CsvRows {
  std::vector<std::vector<std::string>> rows;  // the complete lines
  bool complete = true;  // false when the last line has no LF
};

// The rows of text; with dropCarriageReturns, CRs outside quotes are left
// out (CRLF line ends), otherwise they stay in the fields.
inline CsvRows readCsvRows(const std::string& text, bool dropCarriageReturns) {
  CsvRows out;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      row.push_back(field);
      out.rows.push_back(row);
      row.clear();
      field.clear();
    } else if (c != '\r' || !dropCarriageReturns) {
      field += c;
    }
  }
  out.complete = field.empty() && row.empty();
  return out;
}

}  // namespace support

#endif  // TARVO_TESTS_SUPPORT_CSVREADER_H
