#include "model/RunContext.h"

#include <chrono>
#include <cstdarg>

double currentSeconds() {
  // Monotonic, so that a clock adjustment never shows in a timing.
  auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(sinceEpoch).count();
}

void RunContext::logInfo(const char* format, ...) {
  if (info == nullptr) return;
  beforeLine();
  va_list args;
  va_start(args, format);
  vfprintf(info, format, args);
  va_end(args);
}

void RunContext::logProblem(const char* format, ...) {
  beforeLine();
  va_list args;
  va_start(args, format);
  vfprintf(problems, format, args);
  va_end(args);
}

bool RunContext::progressPhase(const char* name, int64_t total) {
  phase = name;
  phaseTotal = total;
  return progressUpdate(0);
}

bool RunContext::report(int64_t done) {
  // Once asked, the run stops: the front end is not asked again.
  if (stopped()) return false;
  if (progress(phase, done, phaseTotal, progressData) == ProgressReply::STOP) {
    stopRequested.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
}

ProgressReply ProgressLine::report(const char* phase, int64_t done,
                                   int64_t total, void* data) {
  ProgressLine& line = *static_cast<ProgressLine*>(data);
  if (phase == nullptr) {
    line.erase();
  } else if (phase != line.name) {
    // A phase's first report starts it; what it has done shows from the
    // next one on.
    line.phase(phase, total);
    if (done > 0) line.update(done);
  } else {
    line.update(done);
  }
  return ProgressReply::CONTINUE;
}

void ProgressLine::phase(const char* phaseName, int64_t phaseTotal) {
  name = phaseName;
  total = phaseTotal > 0 ? phaseTotal : 1;
  lastPercent = -1;
  nextDraw = 0;
}

void ProgressLine::draw(int64_t done) {
  int percent = (int)(done >= total ? 100 : done * 100 / total);
  nextDraw = percent >= 100 ? INT64_MAX : (total * (percent + 1) + 99) / 100;
  if (percent == lastPercent && shown >= 0) return;
  lastPercent = shown = percent;
  fprintf(stream, "\r%s %3d%%", name, percent);
  fflush(stream);
}

void ProgressLine::erase() {
  if (shown < 0) return;
  // Blanks over the longest line, then back to its start.
  fprintf(stream, "\r%40s\r", "");
  fflush(stream);
  shown = -1;
  // The next update draws again.
  nextDraw = 0;
}
