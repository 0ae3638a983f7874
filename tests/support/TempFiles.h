// Temporary files and directories of the tests, removed with everything in
// them when their object goes.
#ifndef TARVO_TESTS_SUPPORT_TEMPFILES_H
#define TARVO_TESTS_SUPPORT_TEMPFILES_H

#include <string>
#include <vector>

namespace support {

// A scratch directory created fresh in the system's temporary directory.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` byte for byte to `relPath` (parent directories are
  // created) and returns the full path.
  std::string write(const std::string& relPath,
                    const std::string& content) const;
  // Creates the directories of relPath and returns the full path.
  std::string makeDirs(const std::string& relPath) const;

 private:
  std::string path_;
};

// One file with the given content, in a directory of its own.
class TempFile {
 public:
  explicit TempFile(const std::string& content)
      : path_(dir_.write("segments.txt", content)) {}

  const char* name() const { return path_.c_str(); }

 private:
  TempDir dir_;       // holds the file
  std::string path_;  // the file's name
};

// The whole content of a file, byte for byte; empty when it cannot be read.
std::string readFile(const std::string& path);
// The names of a directory's entries, sorted.
std::vector<std::string> dirEntries(const std::string& dir);

}  // namespace support

#endif  // TARVO_TESTS_SUPPORT_TEMPFILES_H
