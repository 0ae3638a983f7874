// Reading a segment file whose lines are parsed on several threads.
//
// The file is taken in windows of a bounded size, each cut into pieces of
// about equal size, a few for every thread. A piece holds the lines that
// start in its bytes; its thread reads them itself (pread, so the reading
// of one piece overlaps the parsing of the others, and nothing is mapped
// that a file shrinking meanwhile could take away), scans the plain
// segment lines in place and gives any other line to the line classifier.
// The pieces' segments then go to the list and their messages are printed
// in line order, so that the list, its line numbers, the removal marks,
// every message and the status are those of SegListReader::readAll. The
// reading ends at the first piece that meets the end of the file; the file
// is never held whole.
//
// Concurrency: the parsing threads only read the file into buffers of their
// own and write their own pieces; the list, the run's streams and the
// progress line are touched by the calling thread only, between the
// pool's calls.
#ifndef CROSSLINT_PARALLELREADER_H
#define CROSSLINT_PARALLELREADER_H

#include <cstddef>

class SegListReader;

// Bytes of a window by default: 0, a few pieces of READ_PIECE_BYTES for
// every thread.
constexpr size_t READ_WINDOW_BYTES = 0;
constexpr size_t READ_PIECE_BYTES = size_t(2) << 20;

// readAll for the open regular file of reader, parsed on numThreads
// threads in windows of windowBytes and pieces of about pieceBytes:
// SUCCESS, READ_ERROR, READ_NO_MEMORY (also when a thread could not be
// started) or STOPPED, with the reader's run.
int readAllInPieces(SegListReader& reader, int numThreads,
                    size_t windowBytes = READ_WINDOW_BYTES,
                    size_t pieceBytes = READ_PIECE_BYTES);

#endif  // CROSSLINT_PARALLELREADER_H
