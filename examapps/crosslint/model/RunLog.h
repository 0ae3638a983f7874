// Where the run's own lines go (reading, counts, times, messages about
// lines), and the progress line.
//
// Both streams are standard output by default, as in the text report. A
// structured output sends them to standard error, and --quiet drops the
// informational ones; problems (a file that cannot be read) stay visible.
#ifndef CROSSLINT_RUNLOG_H
#define CROSSLINT_RUNLOG_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>

// The streams of the run's lines; info may be NULL to drop those lines.
void setRunStreams(FILE* info, FILE* problems);
FILE* runInfoStream();
// printf to the informational stream; nothing when it is dropped.
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf to the stream of problems.
void logProblem(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments as a list, for code that passes them on.
void vlogInfo(const char* format, va_list args);
void vlogProblem(const char* format, va_list args);

// A one-line percentage of the current phase, redrawn in place on a stream
// (a terminal) whenever the whole percentage changes.
class ProgressLine {
 public:
  explicit ProgressLine(FILE* to) : stream(to) {}
  ~ProgressLine() { erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Starts a phase of total steps under its name.
  void phase(const char* name, int64_t total);
  // done steps of the phase are behind.
  void update(int64_t done) {
    if (done >= nextDraw) draw(done);
  }
  // Removes the line, so that other lines can be written; the next update
  // draws it again.
  void erase();

 private:
  FILE* stream;
  const char* name = "";
  int64_t total = 0;
  int64_t nextDraw = INT64_MAX;  // the first step of the next percentage
  int shown = -1;                // percentage on the screen; -1 when none
  int lastPercent = -1;          // percentage drawn last in this phase

  void draw(int64_t done);
};

// The progress line of the running check; NULL when none is drawn.
extern ProgressLine* activeProgress;

// Progress hooks of the phases: cheap when no line is drawn.
inline void progressPhase(const char* name, int64_t total) {
  if (activeProgress != nullptr) activeProgress->phase(name, total);
}
inline void progressUpdate(int64_t done) {
  if (activeProgress != nullptr) activeProgress->update(done);
}

#endif  // CROSSLINT_RUNLOG_H
