// GDAL ends the process when one of its own allocations (CPLMalloc and its
// kin) fails: it reports a fatal error and aborts. The command line turns
// that end into its usual one: the out-of-memory line of the phase the run
// is in, its temporaries removed, exit status 1.
#ifndef CROSSLINT_GDALFATAL_H
#define CROSSLINT_GDALFATAL_H

// Makes GDAL's fatal errors end the process as said above, on every thread
// and whichever GDAL error handler is active, from the first use of GDAL
// on. Nothing in a build without GDAL; a program that does not call it
// keeps GDAL's own abort. GDAL's reports of failed allocations are not
// printed then: what they end in is said once, by the phase.
void endOnGdalFatalError();

// Called before GDAL is first used: sets up what endOnGdalFatalError asked
// for, once. Runs that never use GDAL keep the default handling of aborts
// and crashes.
void prepareGdalUse();

// What the run on this thread is doing, for the message: "reading NAME",
// "writing the report". Copied into a fixed buffer of the thread, cut when
// too long.
void setGdalPhase(const char* phase);

// Called by every GDAL error handler of the program for a fatal error:
// ends the process when endOnGdalFatalError was called, else returns (and
// GDAL aborts). Allocates nothing.
void onGdalFatalError(const char* message);

// Called by the handlers when GDAL reports an allocation that failed. Some
// of its functions abort right after that (adding to a string list, for
// one): an abort that follows is then ended as a fatal error.
void noteGdalOutOfMemory();

// How many failed allocations GDAL and the libraries it uses reported or
// were seen to make so far; a step whose count changed ran out of memory,
// whatever the failure it ended in says. Counted once prepareGdalUse ran.
unsigned gdalAllocationFailures();

#endif  // CROSSLINT_GDALFATAL_H
