#include "report/writers/OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "model/Temporaries.h"
#include "readers/InputChoice.h"

namespace fs = std::filesystem;

namespace {

// Links followed before a name is taken as it is, as the system does.
constexpr int MAX_LINKS = 40;

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether name ends in suffix, in any case.
bool endsWith(const std::string& name, const char* suffix) {
  size_t n = strlen(suffix);
  return name.size() > n &&
         strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

// The files a Shapefile is read from besides its .shp: its index, table,
// projection, code page, spatial indexes and metadata.
const char* const SHAPEFILE_SET[] = {
    ".shp", ".shx", ".dbf", ".prj", ".cpg", ".qix", ".sbn", ".sbx",
    ".fbn", ".fbx", ".ain", ".aih", ".atx", ".ixs", ".mxs", ".shp.xml"};

bool isOfShapefileSet(const std::string& name) {
  for (const char* suffix : SHAPEFILE_SET)
    if (endsWith(name, suffix)) return true;
  return false;
}

// Whether the regular file out is one of the files read with the input in:
// a Shapefile's file in a directory input, or a file of the set of a
// Shapefile input (its name up to the extension).
bool isFileOfInput(const struct stat& out, const std::string& input,
                   const struct stat& in) {
  std::error_code ec;
  fs::path dir;
  std::string stem;
  if (S_ISDIR(in.st_mode)) {
    dir = input;
  } else if (endsWith(input, ".shp")) {
    fs::path p(input);
    dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    stem = p.stem().string() + ".";
  } else {
    return false;
  }
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.compare(0, stem.size(), stem) != 0 || !isOfShapefileSet(name))
      continue;
    struct stat info;
    if (stat(e.path().c_str(), &info) == 0 && sameFile(info, out)) return true;
  }
  return false;
}

// Whether the directory out is the input's directory or one above it.
bool holdsInput(const struct stat& out, const std::string& input) {
  char* real = realpath(input.c_str(), nullptr);
  if (real == nullptr) return false;
  fs::path p(real);
  free(real);
  while (p.has_parent_path() && p.parent_path() != p) {
    p = p.parent_path();
    struct stat info;
    if (stat(p.c_str(), &info) == 0 && sameFile(info, out)) return true;
  }
  return false;
}

}  // namespace

std::string makeTempDirBeside(const std::string& target, int* slot) {
  std::string templ = target + ".XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  std::lock_guard<std::mutex> hold(temporariesLock());
  if (mkdtemp(buf.data()) == nullptr) return "";
  *slot = addTemporary(buf.data(), true);
  return buf.data();
}

std::string followLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < MAX_LINKS; ++hops) {
    struct stat info;
    if (lstat(p.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return p;
    std::vector<char> buf(PATH_MAX);
    ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n <= 0 || (size_t)n >= buf.size()) return p;
    std::string link(buf.data(), (size_t)n);
    size_t slash = p.rfind('/');
    if (link[0] == '/' || slash == std::string::npos)
      p = link;
    else
      p = p.substr(0, slash + 1) + link;
  }
  return p;
}

bool isStandardOutput(const struct stat& info) {
  struct stat out;
  return fstat(STDOUT_FILENO, &out) == 0 && sameFile(out, info);
}

bool writtenInPlace(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0 &&
         (isStandardOutput(info) ||
          !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)));
}

std::string outputClashProblem(const std::string& output,
                               const std::string& input,
                               const std::string& shownInput) {
  if (output.empty() || output == "-") return "";
  struct stat in, out;
  // A connection string names no file; a device is not changed by writing.
  if (stat(input.c_str(), &in) != 0 || S_ISCHR(in.st_mode)) return "";
  if (stat(output.c_str(), &out) != 0) return "";
  const std::string head = "the output " + output;
  if (sameFile(in, out)) return head + " is the input " + shownInput;
  if (S_ISREG(out.st_mode) && isFileOfInput(out, input, in))
    return head + " is a file of the input " + shownInput;
  if (S_ISDIR(out.st_mode) && holdsInput(out, input))
    return head + " holds the input " + shownInput;
  return "";
}

int copyFileInto(int from, int to) {
  char buf[1 << 16];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(from, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = pwrite(to, buf + done, (size_t)(n - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
    at += n;
  }
  return ftruncate(to, at) == 0 ? 0 : errno;
}

void keepOwnerAndMode(int fd, const struct stat& info) {
  // The owner first: changing it clears the set-id bits, which the mode
  // then restores.
  if (fchown(fd, info.st_uid, info.st_gid) != 0) {
    // Not permitted (not root): the file is the writer's.
  }
  fchmod(fd, info.st_mode & 07777);
}

bool OutputFile::open(const std::string& name) {
  if (name.empty() || name == "-") {
    stream = stdout;
    return true;
  }
  finalName = escapeControls(name);
  struct stat info;
  if (stat(name.c_str(), &info) != 0) return openTemporary(name, nullptr);
  if (isStandardOutput(info) ||
      !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
    // A rename would put a regular file in the place of a device or a
    // FIFO: these are written as they are.
    way = Way::IN_PLACE;
    int fd = isStandardOutput(info)
                 ? dup(STDOUT_FILENO)
                 : ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      fprintf(stderr, "crosslint: cannot write %s: %s\n", finalName.c_str(),
              strerror(errno));
      return false;
    }
    stream = fdopen(fd, "w");
    if (stream == nullptr) {
      close(fd);
      fprintf(stderr, "crosslint: cannot write %s\n", finalName.c_str());
      return false;
    }
    setvbuf(stream, nullptr, _IOFBF, 1 << 20);
    return true;
  }
  if (S_ISDIR(info.st_mode)) {
    fprintf(stderr, "crosslint: cannot create %s: %s\n", finalName.c_str(),
            strerror(EISDIR));
    return false;
  }
  target = followLinks(name);
  // A file the user may not write is not replaced either (as root every
  // file may be written; its mode and owner are then kept).
  if (access(target.c_str(), W_OK) != 0) {
    fprintf(stderr, "crosslint: cannot write %s: %s\n", finalName.c_str(),
            strerror(errno));
    return false;
  }
  // A file of several names stays one file: it gets the complete output
  // copied into it.
  way = info.st_nlink > 1 ? Way::COPY : Way::RENAME;
  return openTemporary(name, &info);
}

bool OutputFile::openTemporary(const std::string& name,
                               const struct stat* existing) {
  if (target.empty()) target = followLinks(name);
  std::string templ = target + ".XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  int fd;
  {
    // Made and registered at once, so that a signal cannot come between.
    std::lock_guard<std::mutex> hold(temporariesLock());
    fd = mkstemp(buf.data());
    if (fd >= 0) tempSlot = addTemporary(buf.data(), false);
  }
  if (fd < 0) {
    fprintf(stderr, "crosslint: cannot create %s\n", finalName.c_str());
    return false;
  }
  tempName = buf.data();
  if (existing != nullptr) {
    if (way == Way::RENAME) keepOwnerAndMode(fd, *existing);
  } else {
    // mkstemp makes the file private; the result gets the usual mode.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  stream = fdopen(fd, "w");
  if (stream == nullptr) {
    close(fd);
    discard();
    fprintf(stderr, "crosslint: cannot create %s\n", finalName.c_str());
    return false;
  }
  setvbuf(stream, nullptr, _IOFBF, 1 << 20);
  return true;
}

bool OutputFile::place() {
  // A signal's removal of the temporaries waits until the target is whole.
  std::lock_guard<std::mutex> hold(temporariesLock());
  if (way == Way::RENAME) {
    if (rename(tempName.c_str(), target.c_str()) != 0) return false;
    dropTemporary(tempSlot);
    tempSlot = -1;
    tempName.clear();
    return true;
  }
  int to = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (to < 0) return false;
  int error = copyFileInto(fileno(stream), to);
  if (close(to) != 0 && error == 0) error = errno;
  return error == 0;
}

bool OutputFile::commit() {
  if (stream == nullptr) return true;  // a dataset, which its writer places
  if (isStdout()) return fflush(stdout) == 0 && !ferror(stdout);
  bool ok = fflush(stream) == 0 && !ferror(stream);
  if (ok && way == Way::COPY) ok = place();
  ok = fclose(stream) == 0 && ok;
  stream = nullptr;
  if (ok && way == Way::RENAME) ok = place();
  discard();  // the copied, or failed, temporary
  if (!ok) fprintf(stderr, "crosslint: error writing %s\n", finalName.c_str());
  return ok;
}

void OutputFile::fail() {
  if (stream == nullptr) return;
  if (isStdout()) {
    fflush(stdout);
    return;
  }
  fprintf(stderr, "crosslint: error writing %s\n", finalName.c_str());
  discard();
}

void OutputFile::discard() {
  if (isStdout()) return;
  if (stream != nullptr) fclose(stream);
  stream = nullptr;
  if (tempName.empty()) return;
  unlink(tempName.c_str());
  dropTemporary(tempSlot);
  tempSlot = -1;
  tempName.clear();
}
