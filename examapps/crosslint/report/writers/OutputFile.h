// The file a run writes its report into, and the rules for what an output
// name may reach.
//
// A regular file, or a name that does not exist yet, is written under a
// temporary name beside it and renamed over it only when complete: a failed
// or interrupted run leaves nothing behind and keeps the old file. What a
// rename would destroy is written in place instead: a device, a FIFO, a
// socket or the process's own standard output under another name
// (/dev/stdout). A symbolic link is followed, and its target replaced.
#ifndef CROSSLINT_OUTPUTFILE_H
#define CROSSLINT_OUTPUTFILE_H

#include <sys/stat.h>

#include <cstdio>
#include <string>

// The output of a run: standard output, or the file of a name.
class OutputFile {
 public:
  FILE* stream = nullptr;

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  bool isStdout() const { return stream == stdout; }

  // Opens the output ("" or "-": standard output); false with a message
  // when it cannot be made.
  bool open(const std::string& name);
  // Completes the output: false, with a message, when any of it could not
  // be written.
  bool commit();
  // Gives up an output whose writing failed, with a message.
  void fail();
  // Drops an unfinished output.
  void discard();

 private:
  enum class Way {
    RENAME,  // a temporary renamed over the target
    COPY,    // a temporary copied into the target, whose links are kept
    IN_PLACE,
  };
  bool openTemporary(const std::string& name, const struct stat* existing);
  bool place();

  Way way = Way::RENAME;
  std::string finalName;  // the name asked for, shown in messages
  std::string target;     // the file written: finalName, links followed
  std::string tempName;   // the file being written; empty when none
  int tempSlot = -1;      // its entry in the temporaries' table
};

// The name a write to path reaches: path with its symbolic links followed,
// the last of which may name no file yet.
std::string followLinks(const std::string& path);

// A fresh directory beside target, "TARGET.XXXXXX", registered as a
// temporary (its slot to *slot) as it is made, so that a signal cannot come
// between; "" when it cannot be made.
std::string makeTempDirBeside(const std::string& target, int* slot);

// Whether info, of an output's name, is the process's standard output.
bool isStandardOutput(const struct stat& info);

// Whether an output name reaches something a rename would destroy: a
// device, a FIFO, a socket or standard output.
bool writtenInPlace(const std::string& name);

// Why writing output would destroy the input: the same file through any
// name, a file of a Shapefile's or a directory input's set, or a directory
// output that holds the input. One line naming both; empty when none.
std::string outputClashProblem(const std::string& output,
                               const std::string& input,
                               const std::string& shownInput);

// Writes the whole file open as from into the file open as to, from their
// starts, and cuts to where it ends: 0, or an errno.
int copyFileInto(int from, int to);

// Gives the file open as fd the mode of info, and its owner where the
// process may set it.
void keepOwnerAndMode(int fd, const struct stat& info);

#endif  // CROSSLINT_OUTPUTFILE_H
