// Which reader takes an input name, and how a source is named in messages.
#ifndef CROSSLINT_INPUTCHOICE_H
#define CROSSLINT_INPUTCHOICE_H

#include <string>

#include "model/Utf8.h"

enum class InputKind { TEXT, OGR };

// What the user asked for: decide from the name and content, or a reader.
enum class InputRequest { AUTO, TEXT, OGR };

// What the first non-blank, non-comment line of a file is.
enum class FirstLine {
  SEGMENT,     // a segment line: the file is segment text
  OTHER,       // something else, such as a header or binary data
  NONE,        // only blanks and comments: an empty segment file
  NO_BYTES,    // nothing at all: no segment file, and no GIS file either
  UNREADABLE,  // not readable as a file (missing, a directory)
};

// A name OGR is meant for: a vector file extension (any case) or an OGR
// connection prefix such as "PG:".
bool hasVectorExtension(const std::string& name);
bool isConnectionString(const std::string& name);

// The decision itself: a segment text file keeps its meaning whatever its
// name; a vector name goes to OGR when its content is not segment text.
InputKind decideInput(const std::string& name, InputRequest request,
                      FirstLine firstLine);

// An input file opened once for the choice of its reader. The segment
// reader goes on reading the same descriptor: a pipe or a FIFO gives its
// bytes only once, and opening a FIFO's name again would wait for a writer
// that has gone.
class InputFile {
 public:
  int fd = -1;           // the open file; -1 when none
  bool regular = false;  // a regular file, which can be read again at 0
  // What was read from a file that is not regular to decide its reader:
  // the first bytes of its content, which the segment reader takes first.
  std::string head;

  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens the name for reading: 0, or -1 with errno set.
  int open(const std::string& name);
  // Reads as much of the file as its first content line needs; a regular
  // file is read at its offsets, leaving the descriptor at its start.
  // Throws bad_alloc.
  FirstLine peekFirstLine();
  // Hands the descriptor over; the object then holds none.
  int release();
};

// Reads as much of a regular file as its first content line needs;
// UNREADABLE for anything else, which is not opened.
FirstLine peekFirstLine(const std::string& fileName);

// decideInput with the file looked at only when the name makes it matter;
// only a regular file is looked into, so that a pipe keeps its content.
InputKind chooseInput(const std::string& name, InputRequest request);

// The same for the run that reads the input: a name whose content decides
// is opened into file, which the segment reader then takes over (file.fd
// stays -1 otherwise). false when memory ran out.
bool chooseInput(const std::string& name, InputRequest request, InputFile& file,
                 InputKind* kind);

// The name with every password replaced by "***": "password=secret" and
// "password='a b'" in connection strings, "user:secret@" in URLs.
std::string maskPasswords(const std::string& name);

// A name as messages on a terminal show it: passwords masked, control
// characters and bytes that are not UTF-8 written as \xNN, so that no name
// can move the cursor or change the terminal's state.
std::string shownName(const std::string& name);

#endif  // CROSSLINT_INPUTCHOICE_H
