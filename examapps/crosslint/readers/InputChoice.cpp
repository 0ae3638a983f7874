#include "readers/InputChoice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "model/Utf8.h"
#include "readers/SegTextReader.h"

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
  // OGR also opens what is not a plain file and names the problem better;
  // an empty file with a GIS name is no empty segment list but a GIS file
  // that is missing its content, which the GIS reader reports.
  return firstLine == FirstLine::OTHER || firstLine == FirstLine::UNREADABLE ||
                 firstLine == FirstLine::NO_BYTES
             ? InputKind::OGR
             : InputKind::TEXT;
}

InputFile::~InputFile() {
  if (fd >= 0) ::close(fd);
}

int InputFile::open(const std::string& name) {
  TARVO_ASSERT(fd < 0);
  // A FIFO's open waits for a writer, as reading it would; nothing else of
  // the choice waits.
  int f;
  do {
    f = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (f < 0 && errno == EINTR);
  if (f < 0) return -1;
  struct stat info;
  if (fstat(f, &info) != 0) {
    int e = errno;
    ::close(f);
    errno = e;
    return -1;
  }
  fd = f;
  regular = S_ISREG(info.st_mode);
  head.clear();
  return 0;
}

int InputFile::release() {
  int f = fd;
  fd = -1;
  return f;
}

namespace {

// What the bytes data[0, len) of a file's start say of its first content
// line; decided false when more bytes are needed (atEnd: there are none).
FirstLine classifyStart(const char* data, size_t len, bool atEnd,
                        bool* decided) {
  *decided = true;
  if (len == 0 && atEnd) return FirstLine::NO_BYTES;
  // Binary data, never segment text, even in a comment.
  if (memchr(data, 0, len) != nullptr) return FirstLine::OTHER;
  std::string line;
  size_t from = 0;
  while (from < len) {
    const char* nl =
        static_cast<const char*>(memchr(data + from, '\n', len - from));
    if (nl == nullptr && !atEnd) break;  // the line goes on
    size_t to = nl != nullptr ? (size_t)(nl - data) : len;
    // Content as the segment reader sees it (classifyLine), without the CR
    // of the line end.
    line.assign(data + from, to - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Seg seg;
    char* text = nullptr;
    switch (classifyLine(&line[0], line.size(), &seg, &text)) {
      case LineKind::EMPTY:
        break;
      case LineKind::POINT:
      case LineKind::SEGMENT:
        return FirstLine::SEGMENT;
      default:
        return FirstLine::OTHER;
    }
    from = to + 1;
  }
  if (atEnd) return FirstLine::NONE;
  // A first line cut off by the limit is not segment text either.
  if (len > PEEK_LIMIT) return FirstLine::OTHER;
  *decided = false;
  return FirstLine::NONE;
}

}  // namespace

FirstLine InputFile::peekFirstLine() {
  TARVO_ASSERT(fd >= 0);
  std::string scratch;
  std::string& bytes = regular ? scratch : head;
  bytes.clear();
  constexpr size_t STEP = 4096;
  for (;;) {
    size_t have = bytes.size();
    bytes.resize(have + STEP);
    ssize_t got = regular ? pread(fd, &bytes[have], STEP, (off_t)have)
                          : read(fd, &bytes[have], STEP);
    if (got < 0 && errno == EINTR) {
      bytes.resize(have);
      continue;
    }
    bytes.resize(have + (got > 0 ? (size_t)got : 0));
    // A read error, like the end, is the segment reader's to report.
    bool decided;
    FirstLine result =
        classifyStart(bytes.data(), bytes.size(), got <= 0, &decided);
    if (decided) return result;
  }
}

FirstLine peekFirstLine(const std::string& fileName) {
  // Opening a FIFO here would wait for a writer, and closing it unread
  // would take the writer's bytes from the reader that comes after.
  struct stat info;
  if (stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return FirstLine::UNREADABLE;
  InputFile file;
  if (file.open(fileName) != 0 || !file.regular) return FirstLine::UNREADABLE;
  try {
    return file.peekFirstLine();
  } catch (const std::bad_alloc&) {
    return FirstLine::UNREADABLE;
  }
}

InputKind chooseInput(const std::string& name, InputRequest request) {
  if (request != InputRequest::AUTO || isConnectionString(name) ||
      !hasVectorExtension(name))
    return decideInput(name, request, FirstLine::NONE);
  return decideInput(name, request, peekFirstLine(name));
}

bool chooseInput(const std::string& name, InputRequest request, InputFile& file,
                 InputKind* kind) {
  *kind = decideInput(name, request, FirstLine::NONE);
  if (request != InputRequest::AUTO || isConnectionString(name) ||
      !hasVectorExtension(name))
    return true;
  FirstLine first = FirstLine::UNREADABLE;
  if (file.open(name) == 0) {
    try {
      first = file.peekFirstLine();
    } catch (const std::bad_alloc&) {
      return false;
    }
  } else if (errno == ENOMEM) {
    return false;
  }
  *kind = decideInput(name, request, first);
  // OGR opens the name itself; the descriptor is the segment reader's only.
  if (*kind == InputKind::OGR && file.fd >= 0) ::close(file.release());
  return true;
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

std::string shownName(const std::string& name) {
  return escapeControls(maskPasswords(name));
}
