// Which reader takes an input name, and how a source is named in messages.
#ifndef CROSSLINT_INPUTCHOICE_H
#define CROSSLINT_INPUTCHOICE_H

#include <string>

enum class InputKind { TEXT, OGR };

// What the user asked for: decide from the name and content, or a reader.
enum class InputRequest { AUTO, TEXT, OGR };

// What the first non-blank, non-comment line of a file is.
enum class FirstLine {
  SEGMENT,     // a segment line: the file is segment text
  OTHER,       // something else, such as a header or binary data
  NONE,        // only blanks and comments: an empty segment file
  UNREADABLE,  // not a readable regular file (missing, a directory)
};

// A name OGR is meant for: a vector file extension (any case) or an OGR
// connection prefix such as "PG:".
bool hasVectorExtension(const std::string& name);
bool isConnectionString(const std::string& name);

// The decision itself: a segment text file keeps its meaning whatever its
// name; a vector name goes to OGR when its content is not segment text.
InputKind decideInput(const std::string& name, InputRequest request,
                      FirstLine firstLine);

// Reads as much of the file as its first content line needs.
FirstLine peekFirstLine(const std::string& fileName);

// decideInput with the file looked at only when the name makes it matter.
InputKind chooseInput(const std::string& name, InputRequest request);

// The name with every password replaced by "***": "password=secret" and
// "password='a b'" in connection strings, "user:secret@" in URLs.
std::string maskPasswords(const std::string& name);

#endif  // CROSSLINT_INPUTCHOICE_H
