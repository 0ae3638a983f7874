// Helpers of the console program's unit tests: temporary files and the
// capture of standard output.
#ifndef CROSSLINT_TESTS_TESTSUPPORT_H
#define CROSSLINT_TESTS_TESTSUPPORT_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Collects what is printed to standard output while it lives.
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    sink = tmpfile();
    saved = dup(fileno(stdout));
    dup2(fileno(sink), fileno(stdout));
  }
  ~StdoutCapture() { finish(); }

  // Restores standard output and returns everything printed.
  std::string finish() {
    if (sink == nullptr) return text;
    fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    rewind(sink);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, sink)) > 0) text.append(chunk, n);
    fclose(sink);
    sink = nullptr;
    return text;
  }

 private:
  FILE* sink;        // where standard output goes meanwhile
  int saved;         // the original standard output
  std::string text;  // what was printed, once finished
};

// A file in the temporary directory, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "crosslint-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) abort();
    if (write(fd, content.data(), content.size()) != (ssize_t)content.size())
      abort();
    ::close(fd);
    path = name.data();
  }
  ~TempFile() { std::filesystem::remove(path); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const char* name() const { return path.c_str(); }

 private:
  std::string path;  // the file's name
};

// The lines of a text, without their newlines.
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return lines;
}

#endif  // CROSSLINT_TESTS_TESTSUPPORT_H
