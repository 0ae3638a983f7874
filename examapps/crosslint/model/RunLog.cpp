/*
 * Writes the run's lines to two streams shared by the whole process and draws the progress
 * percentage. A log line that is written first erases the active progress line, and the next
 * update draws that again.
 */
#include "model/RunLog.h"

#include <cstdarg>

ProgressLine* activeProgress = nullptr;

namespace {
FILE* infoStream = stdout;     // NULL when dropped
FILE* problemStream = stdout;  // never NULL
}  // namespace

void setRunStreams(FILE* info, FILE* problems) {
  infoStream = info;
  problemStream = problems;
}

FILE* runInfoStream() { return infoStream; }

// vfprintf uses up args, so the caller must not read from the list again.
void vlogInfo(const char* format, va_list args) {
  if (infoStream == nullptr) return;
  if (activeProgress != nullptr) activeProgress->erase();
  vfprintf(infoStream, format, args);
}

void vlogProblem(const char* format, va_list args) {
  if (activeProgress != nullptr) activeProgress->erase();
  vfprintf(problemStream, format, args);
}

void logInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlogInfo(format, args);
  va_end(args);
}

void logProblem(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlogProblem(format, args);
  va_end(args);
}

void ProgressLine::phase(const char* phaseName, int64_t phaseTotal) {
  name = phaseName;
  // A total of at least 1 keeps the division in draw defined for an empty phase.
  total = phaseTotal > 0 ? phaseTotal : 1;
  lastPercent = -1;
  nextDraw = 0;
}

void ProgressLine::draw(int64_t done) {
  int percent = (int)(done >= total ? 100 : done * 100 / total);
  // Rounds up to the first step of the next percentage: with total 250 at 0%, (250 + 99) / 100
  // gives 3, and step 3 is 1%.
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
