// What -o may reach: devices, FIFOs and standard output written in place,
// symbolic links followed, read-only and linked files, the input under any
// name refused before it is read, and the temporaries removed when a
// signal ends a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CrosslintRun.h"

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* const kCrossing = "(0,0),(2,2)\n(0,2),(2,0)\n";

struct stat lstatOf(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info;
}

bool isRoot() { return geteuid() == 0; }

// Runs crosslint as the user nobody, for whom dir is made writable; false
// when that cannot be done here.
bool canRunAsNobody() {
  static const bool can = [] {
    if (!isRoot()) return false;
    RunResult r = runProgram("setpriv",
                             {"--reuid=nobody", "--regid=nogroup",
                              "--clear-groups", CROSSLINT_EXE, "--version"},
                             "/");
    return r.exited && r.status == 0;
  }();
  return can;
}

RunResult runAsNobody(const std::vector<std::string>& args,
                      const TempDir& dir) {
  chmod(dir.path().c_str(), 0777);
  std::vector<std::string> all = {"--reuid=nobody", "--regid=nogroup",
                                  "--clear-groups", CROSSLINT_EXE};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram("setpriv", all, dir.path());
}

// A name for the standard output of whoever opens it, in dir, made as
// /dev/stdout is.
std::string stdoutLinkIn(const TempDir& dir) {
  const std::string link = dir.path() + "/stdout";
  fs::create_symlink("/proc/self/fd/1", link);
  return link;
}

// What is waiting in the FIFO open as fd, without blocking.
std::string drainFifo(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, n);
  return text;
}

// A device, a FIFO and standard output stay what they are and get the
// report written into them, with no temporary beside them.
TEST(OutputTarget, DevicesFifosAndStandardOutputAreWrittenInPlace) {
  for (const char* format : {"csv", "text"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    dir.write("in.txt", kCrossing);
    RunResult expected =
        runCrosslint({"-q", "-f", format, dir.path() + "/in.txt"}, ".");
    ASSERT_EQ(expected.status, 0);

    // A device node of the null device (only root may make one).
    if (isRoot()) {
      const std::string node = dir.path() + "/null";
      ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
      chmod(node.c_str(), 0666);  // whatever the umask
      RunResult r = runCrosslint({"-q", "-f", format, "-o", "null", "in.txt"},
                                 dir.path());
      EXPECT_EQ(r.status, 0) << r.err;
      struct stat info = lstatOf(node);
      EXPECT_TRUE(S_ISCHR(info.st_mode));
      EXPECT_EQ(info.st_rdev, makedev(1, 3));
      if (canRunAsNobody()) {
        r = runAsNobody({"-q", "-f", format, "-o", "null", "in.txt"}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(S_ISCHR(lstatOf(node).st_mode));
      }
      unlink(node.c_str());
    }

    // A FIFO with a reader gets the whole report.
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    {
      // The reader is there before the run; the report fits in the pipe.
      int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
      RunResult r = runCrosslint({"-q", "-f", format, "-o", "fifo", "in.txt"},
                                 dir.path());
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(drainFifo(reader), expected.out);
      close(reader);
    }
    EXPECT_TRUE(S_ISFIFO(lstatOf(fifo).st_mode));

    // Standard output by a name: a pipe, and a file whose name stays the
    // same file. The name is a link of the test's, made as /dev/stdout is,
    // so that a program that replaced it would replace no system file.
    const std::string stdoutLink = stdoutLinkIn(dir);
    RunResult r = runCrosslint({"-q", "-f", format, "-o", "stdout", "in.txt"},
                               dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);
    if (canRunAsNobody()) {
      // The pipe is root's: only the descriptor reaches it.
      r = runAsNobody({"-q", "-f", format, "-o", "stdout", "in.txt"}, dir);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, expected.out);
    }
    const std::string captured = dir.write("captured", "");
    const ino_t capturedInode = lstatOf(captured).st_ino;
    r = runCrosslint({"-q", "-f", format, "-o", "stdout", "in.txt"}, dir.path(),
                     captured);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(captured), expected.out);
    EXPECT_EQ(lstatOf(captured).st_ino, capturedInode);

    EXPECT_EQ(fs::read_symlink(stdoutLink), "/proc/self/fd/1");
    EXPECT_EQ(
        dirEntries(dir.path()),
        (std::vector<std::string>{"captured", "fifo", "in.txt", "stdout"}));
  }
}

#ifdef CROSSLINT_HAVE_GDAL
// A dataset is made under a temporary name and renamed: none of these can
// take it, and each is left as it was.
TEST(OutputTarget, DatasetsAreNotWrittenIntoDevicesFifosOrStandardOutput) {
  TempDir dir;
  dir.write("in.txt", kCrossing);
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0666), 0);
  const std::string stdoutLink = stdoutLinkIn(dir);
  std::vector<std::string> names = {"fifo", "stdout"};
  if (isRoot()) {
    ASSERT_EQ(
        mknod((dir.path() + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)),
        0);
    names.push_back("null");
  }
  const std::vector<std::string> before = dirEntries(dir.path());
  for (const char* format : {"gpkg", "shp", "fgb", "ogr:GeoJSON"}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(format) + " -o " + name);
      RunResult r = runCrosslint(
          {"-q", "--overwrite", "-f", format, "-o", name, "in.txt"},
          dir.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "crosslint: " + name +
                           " is not a file or a directory; a GIS dataset "
                           "cannot be written into it\n");
      EXPECT_EQ(dirEntries(dir.path()), before);
    }
  }
  EXPECT_TRUE(S_ISFIFO(lstatOf(dir.path() + "/fifo").st_mode));
  if (isRoot()) {
    EXPECT_TRUE(S_ISCHR(lstatOf(dir.path() + "/null").st_mode));
  }
  EXPECT_EQ(fs::read_symlink(stdoutLink), "/proc/self/fd/1");
}
#endif

// A link stays a link; its target, in another directory or not there yet,
// gets the report, with nothing left beside either.
TEST(OutputTarget, SymbolicLinksAreFollowed) {
  TempDir dir;
  dir.write("in.txt", kCrossing);
  dir.write("data/report.csv", "old\n");
  RunResult expected = runCrosslint({"-q", "-f", "csv", "in.txt"}, dir.path());
  ASSERT_EQ(expected.status, 0);
  fs::create_symlink("data/report.csv", dir.path() + "/link.csv");
  fs::create_symlink("link.csv", dir.path() + "/chain.csv");
  fs::create_symlink("data/new.csv", dir.path() + "/dangling.csv");

  for (const char* name : {"link.csv", "chain.csv"}) {
    SCOPED_TRACE(name);
    dir.write("data/report.csv", "old\n");
    RunResult r =
        runCrosslint({"-q", "-f", "csv", "-o", name, "in.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(lstatOf(dir.path() + "/" + name).st_mode));
    EXPECT_EQ(readFile(dir.path() + "/data/report.csv"), expected.out);
  }
  RunResult r = runCrosslint(
      {"-q", "-f", "csv", "-o", "dangling.csv", "in.txt"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(S_ISLNK(lstatOf(dir.path() + "/dangling.csv").st_mode));
  EXPECT_EQ(readFile(dir.path() + "/data/new.csv"), expected.out);

  EXPECT_EQ(dirEntries(dir.path()),
            (std::vector<std::string>{"chain.csv", "dangling.csv", "data",
                                      "in.txt", "link.csv"}));
  EXPECT_EQ(dirEntries(dir.path() + "/data"),
            (std::vector<std::string>{"new.csv", "report.csv"}));

#ifdef CROSSLINT_HAVE_GDAL
  // A dataset through a link replaces the link's target.
  fs::create_symlink("data/r.gpkg", dir.path() + "/r.gpkg");
  dir.write("data/r.gpkg", "old\n");
  r = runCrosslint(
      {"-q", "--overwrite", "-f", "gpkg", "-o", "r.gpkg", "in.txt"},
      dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(S_ISLNK(lstatOf(dir.path() + "/r.gpkg").st_mode));
  EXPECT_EQ(readFile(dir.path() + "/data/r.gpkg").substr(0, 15),
            "SQLite format 3");
  EXPECT_EQ(dirEntries(dir.path() + "/data"),
            (std::vector<std::string>{"new.csv", "r.gpkg", "report.csv"}));
#endif
}

// A file the user may not write is refused; as root it is replaced with
// its mode and owner. A file of two names keeps both.
TEST(OutputTarget, ReadOnlyAndLinkedFiles) {
  TempDir dir;
  dir.write("in.txt", kCrossing);
  RunResult expected = runCrosslint({"-q", "-f", "csv", "in.txt"}, dir.path());
  ASSERT_EQ(expected.status, 0);
  const std::string readOnly = dir.write("ro.csv", "old\n");
  chmod(readOnly.c_str(), 0444);

  if (isRoot()) {
    ASSERT_EQ(chown(readOnly.c_str(), 1234, 4321), 0);
    RunResult r =
        runCrosslint({"-q", "-f", "csv", "-o", "ro.csv", "in.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(readOnly), expected.out);
    struct stat info = lstatOf(readOnly);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 4321u);
  }
  if (canRunAsNobody()) {
    // Root's file, which nobody may not write.
    const std::string roots = dir.write("roots.csv", "old\n");
    chmod(roots.c_str(), 0644);
    RunResult r =
        runAsNobody({"-q", "-f", "csv", "-o", "roots.csv", "in.txt"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "crosslint: cannot write roots.csv: Permission denied\n");
    EXPECT_EQ(readFile(roots), "old\n");
    // Nobody's own file keeps its mode.
    const std::string own = dir.write("own.csv", "old\n");
    RunResult id = runProgram("id", {"-u", "nobody"}, "/");
    ASSERT_EQ(chown(own.c_str(), (uid_t)std::stoul(id.out), -1), 0);
    chmod(own.c_str(), 0640);
    r = runAsNobody({"-q", "-f", "csv", "-o", "own.csv", "in.txt"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(own), expected.out);
    EXPECT_EQ(lstatOf(own).st_mode & 07777, 0640u);
  } else if (!isRoot()) {
    // The user's own read-only file is the refused one.
    RunResult r =
        runCrosslint({"-q", "-f", "csv", "-o", "ro.csv", "in.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(readOnly), "old\n");
  }

  // Both names show the new report, one file still.
  const std::string first = dir.write("first.csv", "old\n");
  const std::string second = dir.path() + "/second.csv";
  ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
  const ino_t inode = lstatOf(first).st_ino;
  RunResult r = runCrosslint({"-q", "-f", "csv", "-o", "first.csv", "in.txt"},
                             dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(second), expected.out);
  EXPECT_EQ(lstatOf(first).st_ino, inode);
  EXPECT_EQ(lstatOf(first).st_nlink, 2u);
#ifdef CROSSLINT_HAVE_GDAL
  const std::string gpkg = dir.write("first.gpkg", "old\n");
  ASSERT_EQ(link(gpkg.c_str(), (dir.path() + "/second.gpkg").c_str()), 0);
  r = runCrosslint(
      {"-q", "--overwrite", "-f", "gpkg", "-o", "first.gpkg", "in.txt"},
      dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.path() + "/second.gpkg").substr(0, 15),
            "SQLite format 3");
  EXPECT_EQ(lstatOf(gpkg).st_nlink, 2u);
#endif
  for (const std::string& name : dirEntries(dir.path()))
    for (const char* suffix : {".csv.", ".gpkg."})
      EXPECT_EQ(name.find(suffix), std::string::npos) << name;
}

// The input under any name, one of a Shapefile's files, and a directory
// holding the input are refused before anything is read.
TEST(OutputTarget, TheInputIsNeverOverwritten) {
  TempDir dir;
  dir.write("in.txt", kCrossing);
  fs::create_hard_link(dir.path() + "/in.txt", dir.path() + "/hard.txt");
  fs::create_symlink("in.txt", dir.path() + "/soft.txt");
  const std::vector<std::string> before = dirEntries(dir.path());
  for (const char* format : {"text", "csv", "html", "gpkg"}) {
    for (const char* name : {"in.txt", "hard.txt", "soft.txt"}) {
      SCOPED_TRACE(std::string(format) + " -o " + name);
      RunResult r = runCrosslint(
          {"--overwrite", "-f", format, "-o", name, "in.txt"}, dir.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "crosslint: the output " + std::string(name) +
                           " is the input in.txt\n");
      EXPECT_EQ(readFile(dir.path() + "/in.txt"), kCrossing);
      EXPECT_EQ(dirEntries(dir.path()), before);
    }
  }

#ifdef CROSSLINT_HAVE_GDAL
  RunResult tool = runProgram("ogr2ogr", {"--version"}, ".");
  if (!tool.exited || tool.status != 0)
    GTEST_SKIP() << "ogr2ogr (gdal-bin) is not installed";
  dir.write("roads.csv",
            "WKT,id\n\"LINESTRING (0 0,10 10)\",1\n"
            "\"LINESTRING (0 10,10 0)\",2\n");
  for (const char* made : {"roads.gpkg", "net/crossings.shp"}) {
    fs::create_directories(dir.path() + "/net");
    RunResult r = runProgram("ogr2ogr", {made, "roads.csv"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::vector<std::string> gisBefore = dirEntries(dir.path());
  const std::vector<std::string> netBefore = dirEntries(dir.path() + "/net");
  const std::string gpkg = readFile(dir.path() + "/roads.gpkg");
  const std::string dbf = readFile(dir.path() + "/net/crossings.dbf");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-f", "gpkg", "-o", "roads.gpkg", "roads.gpkg"},
       "the output roads.gpkg is the input roads.gpkg"},
      {{"-f", "csv", "-o", "net/crossings.dbf", "net/crossings.shp"},
       "the output net/crossings.dbf is a file of the input "
       "net/crossings.shp"},
      {{"-f", "csv", "-o", "net/crossings.shx", "net"},
       "the output net/crossings.shx is a file of the input net"},
      {{"-f", "shp", "-o", "net", "net/crossings.shp"},
       "the output net holds the input net/crossings.shp"},
      {{"-f", "shp", "-o", "net", "net"}, "the output net is the input net"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--overwrite");
    RunResult r = runCrosslint(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "crosslint: " + c.message + "\n");
    EXPECT_EQ(dirEntries(dir.path()), gisBefore);
    EXPECT_EQ(dirEntries(dir.path() + "/net"), netBefore);
    EXPECT_EQ(readFile(dir.path() + "/roads.gpkg"), gpkg);
    EXPECT_EQ(readFile(dir.path() + "/net/crossings.dbf"), dbf);
  }
  // Another file beside a Shapefile is no part of it.
  dir.write("net/crossings.csv", "old\n");
  RunResult r = runCrosslint(
      {"-q", "-f", "csv", "-o", "net/crossings.csv", "net/crossings.shp"},
      dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.path() + "/net/crossings.dbf"), dbf);
#endif
}

// A run of its own whose standard output and error go to files, so that
// the test can signal it while it runs.
pid_t startCrosslint(const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& logDir) {
  std::vector<std::string> argStore{CROSSLINT_EXE};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO,
                                   (logDir + "/out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO,
                                   (logDir + "/err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&files, cwd.c_str());
  // The signals act by default whatever the suite was started with.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, signals;
  sigemptyset(&none);
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &signals);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// The temporary beside name in dir once it has data in it; empty when the
// run ended first.
std::string awaitTemporary(const std::string& dir, const std::string& name,
                           pid_t pid, int* status) {
  const std::string prefix = name + ".";
  for (;;) {
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string entry = e.path().filename().string();
      if (entry.compare(0, prefix.size(), prefix) != 0) continue;
      std::error_code ec;
      if (e.is_directory(ec) ? !fs::is_empty(e.path(), ec)
                             : e.file_size(ec) > 0)
        return entry;
    }
    if (waitpid(pid, status, WNOHANG) == pid) return "";
    usleep(1000);
  }
}

// A signal in the middle of writing a large output ends the run by that
// signal, removes the temporary and keeps the old output.
TEST(OutputTarget, SignalsRemoveTheTemporaryAndKeepTheOldOutput) {
  TempDir dir;
  TempDir logs;
  // n horizontal and n vertical segments: n * n crossings.
  std::string grid;
  const int n = 1000;
  for (int i = 0; i < n; ++i)
    grid += "(0," + std::to_string(2 * i) + "),(" + std::to_string(4 * n) +
            "," + std::to_string(2 * i) + ")\n";
  for (int i = 0; i < n; ++i)
    grid += "(" + std::to_string(2 * i + 1) + ",-1),(" +
            std::to_string(2 * i + 1) + "," + std::to_string(4 * n) + ")\n";
  dir.write("grid.txt", grid);

  struct Case {
    const char* format;
    const char* output;
    int signal;
  };
  std::vector<Case> cases = {
      {"html", "out.html", SIGINT},
      {"html", "out.html", SIGTERM},
      {"html", "out.html", SIGHUP},
  };
#ifdef CROSSLINT_HAVE_GDAL
  cases.push_back({"gpkg", "out.gpkg", SIGINT});
  cases.push_back({"gpkg", "out.gpkg", SIGTERM});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + strsignal(c.signal));
    const std::string old = "the old output\n";
    dir.write(c.output, old);
    pid_t pid = startCrosslint(
        {"-q", "--overwrite", "-f", c.format, "-o", c.output, "grid.txt"},
        dir.path(), logs.path());
    ASSERT_GT(pid, 0);
    int status = 0;
    std::string temporary = awaitTemporary(dir.path(), c.output, pid, &status);
    ASSERT_NE(temporary, "") << "the run ended before its output was written";
    kill(pid, c.signal);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }
    EXPECT_EQ(dirEntries(dir.path()),
              (std::vector<std::string>{"grid.txt", c.output}));
    EXPECT_EQ(readFile(dir.path() + "/" + c.output), old);
    EXPECT_EQ(readFile(logs.path() + "/err"), "");
    fs::remove(dir.path() + "/" + c.output);
  }
}

}  // namespace
}  // namespace e2e
