#include "InputChoice.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "SegList.h"

namespace {

bool startsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower((unsigned char)s[i]) != tolower((unsigned char)prefix[i]))
      return false;
  return true;
}

std::string lowerExtension(const std::string& name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = (char)tolower((unsigned char)c);
  return ext;
}

// Longest first line worth reading: a segment line is far shorter, and
// a binary file need not be read to its first newline.
constexpr size_t PEEK_LIMIT = 1 << 16;

}  // namespace

bool hasVectorExtension(const std::string& name) {
  static const char* const extensions[] = {
      "shp", "gpkg", "geojson", "json", "fgb", "gml", "kml", "sqlite", "csv"};
  std::string ext = lowerExtension(name);
  for (const char* e : extensions)
    if (ext == e) return true;
  return false;
}

bool isConnectionString(const std::string& name) {
  return startsWithNoCase(name, "PG:");
}

InputKind decideInput(const std::string& name, InputRequest request,
                      FirstLine firstLine) {
  if (request == InputRequest::TEXT) return InputKind::TEXT;
  if (request == InputRequest::OGR) return InputKind::OGR;
  if (isConnectionString(name)) return InputKind::OGR;
  if (!hasVectorExtension(name)) return InputKind::TEXT;
  // OGR also opens what is not a plain file and names the problem better.
  return firstLine == FirstLine::OTHER || firstLine == FirstLine::UNREADABLE
             ? InputKind::OGR
             : InputKind::TEXT;
}

FirstLine peekFirstLine(const std::string& fileName) {
  FILE* f = fopen(fileName.c_str(), "rb");
  if (f == nullptr) return FirstLine::UNREADABLE;
  struct stat info;
  if (fstat(fileno(f), &info) != 0 || !S_ISREG(info.st_mode)) {
    fclose(f);
    return FirstLine::UNREADABLE;
  }
  FirstLine result = FirstLine::NONE;
  std::string line;
  size_t total = 0;
  int c;
  bool more = true;
  while (more) {
    c = fgetc(f);
    more = c != EOF && ++total <= PEEK_LIMIT;
    if (more && c == 0) {  // binary data, never segment text
      result = FirstLine::OTHER;
      break;
    }
    if (more && c != '\n') {
      line += (char)c;
      continue;
    }
    // Content as the segment reader sees it: leading white space and
    // everything from "#" off, trailing blanks and a CR removed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t from = 0;
    while (from < line.size() &&
           (line[from] == ' ' || (line[from] >= '\t' && line[from] <= '\r')))
      ++from;
    std::string text = line.substr(from);
    text.resize((size_t)(findContentEnd(&text[0]) - text.data()));
    line.clear();
    if (text.empty()) continue;
    Seg seg;
    result =
        seg.fromStr(text.c_str()) == 0 ? FirstLine::SEGMENT : FirstLine::OTHER;
    break;
  }
  // A cut-off first line is not segment text either.
  if (result == FirstLine::NONE && total > PEEK_LIMIT)
    result = FirstLine::OTHER;
  fclose(f);
  return result;
}

InputKind chooseInput(const std::string& name, InputRequest request) {
  if (request != InputRequest::AUTO || isConnectionString(name) ||
      !hasVectorExtension(name))
    return decideInput(name, request, FirstLine::NONE);
  return decideInput(name, request, peekFirstLine(name));
}

std::string maskPasswords(const std::string& name) {
  std::string out;
  size_t i = 0;
  const size_t n = name.size();
  while (i < n) {
    // "password" as a keyword: at the start or after a separator.
    bool atWord = i == 0 || !isalnum((unsigned char)name[i - 1]);
    if (atWord && startsWithNoCase(name.substr(i, 8), "password")) {
      size_t j = i + 8;
      while (j < n && name[j] == ' ') ++j;
      if (j < n && name[j] == '=') {
        ++j;
        while (j < n && name[j] == ' ') ++j;
        if (j < n && name[j] == '\'') {  // quoted, with backslash escapes
          ++j;
          while (j < n && name[j] != '\'') j += name[j] == '\\' ? 2 : 1;
          if (j < n) ++j;
        } else {
          while (j < n && name[j] != ' ' && name[j] != '&') ++j;
        }
        out += "password=***";
        i = j > n ? n : j;
        continue;
      }
    }
    // "scheme://user:secret@host": the part between ':' and '@'.
    if (name.compare(i, 3, "://") == 0) {
      size_t authEnd = name.find_first_of("/?", i + 3);
      if (authEnd == std::string::npos) authEnd = n;
      size_t at = name.rfind('@', authEnd);
      size_t colon = name.find(':', i + 3);
      if (at != std::string::npos && at > i + 3 && colon < at) {
        out += name.substr(i, colon + 1 - i) + "***@";
        i = at + 1;
        continue;
      }
    }
    out += name[i++];
  }
  return out;
}
