// What one run reports to and is timed by: the streams of its own lines
// (reading, counts, times, messages about lines), its progress and its
// clock. The engine makes one per check and hands it to the phases, so that
// checks on several threads of one process never share them.
//
// Both streams are standard output by default, as in the text report. A
// structured output sends them to standard error, and --quiet drops the
// informational ones; problems (a file that cannot be read) stay visible.
#ifndef CROSSLINT_RUNCONTEXT_H
#define CROSSLINT_RUNCONTEXT_H

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "WorkQueue.h"

// A front end's answer to a progress report.
enum class ProgressReply : short { CONTINUE, STOP };

// Progress of a run, with the data the front end gave beside it (as GDAL
// passes pfnProgress and pProgressData). Each phase opens with a call of
// done 0 under its name, a text that stays the same for the phase; then
// done grows to at most total as the phase goes on. A call with a NULL
// phase comes before the run writes a line of its own, so that a line drawn
// on the same terminal can be taken off first. Called by one thread at a
// time, not always the run's own. STOP ends the run as STOPPED at the next
// report of its phase: it writes nothing.
typedef ProgressReply (*ProgressFunc)(const char* phase, int64_t done,
                                      int64_t total, void* data);

// Seconds on a monotonic clock, with sub-millisecond resolution.
double currentSeconds();

class RunContext {
 public:
  FILE* info = stdout;              // the informational lines; NULL drops them
  FILE* problems = stdout;          // the problems; never NULL
  ProgressFunc progress = nullptr;  // NULL: no progress is reported
  void* progressData = nullptr;
  // The threads of the run's steps (reading, packing, analysis, report),
  // started once and ended with the run; each check has its own.
  WorkPool workers;

  RunContext() = default;
  RunContext(FILE* infoStream, FILE* problemStream)
      : info(infoStream), problems(problemStream) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // printf to the informational stream; nothing when it is dropped.
  void logInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // printf to the stream of problems.
  void logProblem(const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  // Says that a line is about to be written to a stream of the run by other
  // means than the two above.
  void beforeLine() {
    if (progress != nullptr) progress(nullptr, 0, 0, progressData);
  }

  // Starts a phase of total steps under its name; false when the run is to
  // stop.
  bool progressPhase(const char* name, int64_t total);
  // done steps of the phase are behind; false when the run is to stop.
  // Cheap without a progress function.
  bool progressUpdate(int64_t done) {
    return progress == nullptr || report(done);
  }
  // Whether the front end asked the run to stop; any thread may ask.
  bool stopped() const { return stopRequested.load(std::memory_order_relaxed); }
  // The phase the run was in when it was asked to stop; "" before that.
  const char* stoppedPhase() const { return stopped() ? phase : ""; }

  // Stores the current time as the start time of what is timed.
  void startTiming() { startSeconds = currentSeconds(); }
  // Seconds since the last startTiming.
  double elapsedSeconds() const { return currentSeconds() - startSeconds; }

 private:
  const char* phase = "";
  int64_t phaseTotal = 0;
  std::atomic<bool> stopRequested{false};
  double startSeconds = 0.0;

  bool report(int64_t done);
};

// A one-line percentage of the current phase, redrawn in place on a stream
// (a terminal) whenever the whole percentage changes: the command line's
// progress, as a RunContext's progress function with the line as its data.
class ProgressLine {
 public:
  explicit ProgressLine(FILE* to) : stream(to) {}
  ~ProgressLine() { erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The ProgressFunc of a line given as data; never stops the run.
  static ProgressReply report(const char* phase, int64_t done, int64_t total,
                              void* line);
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
  const char* name = nullptr;
  int64_t total = 0;
  int64_t nextDraw = INT64_MAX;  // the first step of the next percentage
  int shown = -1;                // percentage on the screen; -1 when none
  int lastPercent = -1;          // percentage drawn last in this phase

  void draw(int64_t done);
};

#endif  // CROSSLINT_RUNCONTEXT_H
