// Helpers shared by the fuzz targets.
#ifndef TARVO_FUZZ_FUZZCHECK_H
#define TARVO_FUZZ_FUZZCHECK_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// A broken property is a finding: say which and stop, so that the fuzzer
// keeps the input.
#define FUZZ_CHECK(cond, ...)                                            \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, \
              #cond);                                                    \
      fprintf(stderr, __VA_ARGS__);                                      \
      fprintf(stderr, "\n");                                             \
      abort();                                                           \
    }                                                                    \
  } while (0)

// The code under test prints progress to standard output; during fuzzing
// that only costs time. Standard error stays, for the fuzzer's reports.
inline void silenceStdout() {
  fflush(stdout);
  int devNull = open("/dev/null", O_WRONLY);
  if (devNull >= 0) {
    dup2(devNull, STDOUT_FILENO);
    close(devNull);
  }
}

#endif  // TARVO_FUZZ_FUZZCHECK_H
