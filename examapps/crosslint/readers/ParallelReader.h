// Reading a segment file whose lines are parsed on several threads.
//
// The file is read in windows of a bounded size; each window ends at a line
// end (a line longer than a window makes the window grow) and is cut into
// pieces at line ends, which threads parse into their own segments and
// messages. The calling thread then adds the pieces' segments to the list
// and prints their messages in line order, so that the list, its line
// numbers, the removal marks, every message and the status are those of
// SegListReader::readAll. A window's memory is used again for the next one:
// the file is never held whole.
//
// Concurrency: the parsing threads only read their piece of the window and
// write their own results; the list, the run's streams and the progress line
// are touched by the calling thread only, after the threads have ended.
#ifndef CROSSLINT_PARALLELREADER_H
#define CROSSLINT_PARALLELREADER_H

#include <cstddef>

class SegListReader;

// Bytes read at once, and bytes a parsing piece is given at least.
constexpr size_t READ_WINDOW_BYTES = size_t(16) << 20;
constexpr size_t READ_PIECE_BYTES = size_t(1) << 20;

// readAll for the open regular file of reader, parsed on numThreads
// threads in windows of windowBytes and pieces of at least pieceBytes:
// SUCCESS, READ_ERROR, READ_NO_MEMORY (also when a thread could not be
// started) or STOPPED, with the reader's run.
int readAllInPieces(SegListReader& reader, int numThreads,
                    size_t windowBytes = READ_WINDOW_BYTES,
                    size_t pieceBytes = READ_PIECE_BYTES);

#endif  // CROSSLINT_PARALLELREADER_H
