// Writes the manual page crosslint.1 to standard output.
#include <cstdio>

#include "cli/CommandLine.h"

int main() {
  fputs(manPage().c_str(), stdout);
  return ferror(stdout) ? 1 : 0;
}
