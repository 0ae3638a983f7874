// Capture of what the code under test prints to standard output.
#ifndef TARVO_TESTS_SUPPORT_OUTPUTCAPTURE_H
#define TARVO_TESTS_SUPPORT_OUTPUTCAPTURE_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace support {

// Collects what is printed to standard output while it lives.
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    sink = tmpfile();
    if (sink == nullptr) abort();
    saved = dup(fileno(stdout));
    dup2(fileno(sink), fileno(stdout));
  }
  ~StdoutCapture() { finish(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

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

}  // namespace support

#endif  // TARVO_TESTS_SUPPORT_OUTPUTCAPTURE_H
