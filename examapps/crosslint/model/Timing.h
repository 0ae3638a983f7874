// The program's one timer: a stored start time, read by the tree build and
// by the incidence processing, which never overlap.
#ifndef CROSSLINT_TIMING_H
#define CROSSLINT_TIMING_H

// Seconds on a monotonic clock, with sub-millisecond resolution.
double currentSeconds();
// Stores the current time as the start time.
void startTiming();
// Seconds since the last startTiming.
double elapsedSeconds();

#endif  // CROSSLINT_TIMING_H
