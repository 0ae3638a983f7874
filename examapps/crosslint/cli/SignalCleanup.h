// The end of the program by SIGINT, SIGTERM or SIGHUP: the run's
// temporaries are removed first, then the process ends by the signal as
// its default action would have ended it.
#ifndef CROSSLINT_SIGNALCLEANUP_H
#define CROSSLINT_SIGNALCLEANUP_H

// Blocks the signals and starts a thread that waits for them, ended and
// joined when the program exits normally. Called first in main, before any
// other thread starts, so that every thread inherits the mask. A signal
// ignored when the program started (nohup, a background job) stays
// ignored. When the thread cannot be started the signals keep their
// default action.
void startSignalCleanup();

#endif  // CROSSLINT_SIGNALCLEANUP_H
