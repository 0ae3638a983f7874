#include "model/Timing.h"

#include <chrono>

namespace {
double startSeconds = 0.0;  // the time stored by startTiming
}  // namespace

double currentSeconds() {
  // Monotonic, so that a clock adjustment never shows in a timing.
  auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(sinceEpoch).count();
}

void startTiming() { startSeconds = currentSeconds(); }

double elapsedSeconds() { return currentSeconds() - startSeconds; }
