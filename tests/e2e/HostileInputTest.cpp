// Hostile input to the program: names that cannot be opened, special files,
// a pipe, a file that fails while it is read, standard output that takes no
// data, and files of extreme sizes. Each must end with the decided message
// and exit status, never with a crash or a report of incomplete data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CrosslintRun.h"

namespace e2e {
namespace {

std::string cannotOpen(const std::string& name) {
  return "\nCannot open file " + name + "\n";
}

// A name that cannot be opened as a segment file gives the one message,
// nothing on standard error and exit status 1.
void expectCannotOpen(const std::string& name, const std::string& cwd) {
  SCOPED_TRACE("name \"" + name + "\"");
  RunResult r = runCrosslint({name}, cwd);
  EXPECT_EQ(r.out, cannotOpen(name));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited) << "signal " << r.status;
  EXPECT_EQ(r.status, 1);
}

TEST(HostileInput, NamesThatCannotBeOpened) {
  TempDir dir;
  dir.write("in.txt", "(0,0),(1,1)\n");
  dir.makeDirs("sub");
  for (const char* name : {".", "sub/", "sub/.", "in.txt/x", "", "/"})
    expectCannotOpen(name, dir.path());
}

TEST(HostileInput, FileWithoutReadPermission) {
  // Permission bits do not stop root.
  if (geteuid() == 0) GTEST_SKIP() << "running as root";
  TempDir dir;
  std::string path = dir.write("locked.txt", "(0,0),(1,1)\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  expectCannotOpen("locked.txt", dir.path());
}

// Character devices read like files: /dev/null as an empty one.
TEST(HostileInput, NullDeviceIsAnEmptyFile) {
  TempDir dir;
  RunResult r = runCrosslint({"/dev/null"}, dir.path());
  EXPECT_EQ(maskTimings(r.out), expectedOutput("/dev/null", 0, {}));
  EXPECT_EQ(r.status, 0);
}

// A failing read must not pass for the end of the file: no report of a
// list that may be incomplete. Reading this file fails at its first byte on
// Linux, offset 0 never being mapped. (A failure after some lines has no
// portable trigger: pipes and ordinary files do not fail mid-way.)
TEST(HostileInput, ReadErrorStopsTheRun) {
  const std::string name = "/proc/self/mem";
  if (access(name.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << name;
  TempDir dir;
  RunResult r = runCrosslint({name}, dir.path());
  EXPECT_EQ(r.out, "\nReading segments from file " + name +
                       "...\n\nError reading file " + name + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited) << "signal " << r.status;
  EXPECT_EQ(r.status, 1);
}

// Writes content into the FIFO fifo in pieces of 7 bytes once the program
// has opened it; the writer waits for that, but never forever, and stops
// when the program closes its end.
std::thread feedFifo(const std::string& fifo, const std::string& content) {
  return std::thread([fifo, content] {
    int fd = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
      fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    for (size_t at = 0; at < content.size(); at += 7) {
      std::string piece = content.substr(at, 7);
      if (write(fd, piece.data(), piece.size()) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fd);
  });
}

// A named pipe delivers the file in pieces that split lines; the result is
// that of the same bytes in an ordinary file.
TEST(HostileInput, NamedPipeReadsLikeAFile) {
  TempDir dir;
  const std::string content =
      "# from a pipe\n(0,0),(2,2)\n(0,2),(2,0)   # crossing\n(5,5),(6,6)";
  std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer = feedFifo(fifo, content);
  RunResult fromPipe = runCrosslint({"pipe"}, dir.path());
  writer.join();
  dir.write("file", content);
  RunResult fromFile = runCrosslint({"file"}, dir.path());
  EXPECT_EQ(fromFile.status, 0);
  EXPECT_EQ(fromPipe.status, 0);
  std::string expected = maskTimings(fromFile.out);
  expected.replace(expected.find("file..."), 4, "pipe");
  EXPECT_EQ(maskTimings(fromPipe.out), expected);
}

// A FIFO with a GIS name is opened once and looked into from the same
// descriptor: segment text is read whole, peeked bytes included, and
// anything else is refused for GDAL, which would open the name again and
// wait for a writer that has gone. The run's time guard turns a wait into a
// failure of the test.
TEST(HostileInput, FifoWithAGisNameIsOpenedOnce) {
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);  // the refused writer's end
  const std::string segments =
      "# from a pipe\n(0,0),(2,2)\n(0,2),(2,0)   # crossing\n(5,5),(6,6)";
  const std::string geojson =
      "{\"type\":\"FeatureCollection\",\"features\":[]}\n";
  struct Case {
    const char* name;
    std::string content;
    int status;
  };
  const Case cases[] = {
      {"ff.geojson", segments, 0},
      {"ff.gpkg", "\n\n" + segments, 0},
      {"ff.csv", "", 1},
      {"gj.geojson", geojson, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string fifo = dir.path() + "/" + c.name;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer = feedFifo(fifo, c.content);
    RunResult fromPipe = runCrosslint({c.name}, dir.path());
    writer.join();
    ASSERT_TRUE(fromPipe.exited) << "waited for the FIFO";
    EXPECT_EQ(fromPipe.status, c.status) << fromPipe.err;
    if (c.status != 0) {
      // Refused in any build: there as no regular file, here without GDAL.
      EXPECT_EQ(
          fromPipe.err.rfind(std::string("crosslint: ") + c.name + ": ", 0), 0u)
          << fromPipe.err;
      EXPECT_EQ(fromPipe.out.find("segment incidences"), std::string::npos);
      continue;
    }
    EXPECT_EQ(fromPipe.err, "");
    dir.write("file", c.content);
    std::string expected = maskTimings(runCrosslint({"file"}, dir.path()).out);
    expected.replace(expected.find("file..."), 4, c.name);
    EXPECT_EQ(maskTimings(fromPipe.out), expected);
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

// Names are shown as they cannot act on a terminal: control characters and
// bytes that are not UTF-8 as \xNN, passwords of a URL masked, valid UTF-8
// as it is; on standard output and standard error alike.
TEST(HostileInput, NamesInMessagesCannotActOnTheTerminal) {
  TempDir dir;
  struct Case {
    std::string name;
    bool exists;
    std::string shown;
  };
  const Case cases[] = {
      {"x\x1b[31mred.txt", true, "x\\x1B[31mred.txt"},
      {"n\xff\xfe.txt", true, "n\\xFF\\xFE.txt"},
      {"\xc3\xa9t\xc3\xa9.txt", true, "\xc3\xa9t\xc3\xa9.txt"},
      {"gone\x1b]0;title\x07", false, "gone\\x1B]0;title\\x07"},
      {"gone\x9b\r", false, "gone\\x9B\\x0D"},
      // A URL without "PG:" is a file name, but its password stays hidden.
      {"postgresql://u:s3cret@host/db", false, "postgresql://u:***@host/db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    if (c.exists) dir.write(c.name, "(0,0),(2,2)\n(0,2),(2,0)\n");
    for (const char* format : {"text", "csv"}) {
      RunResult r = runCrosslint({"-f", format, c.name}, dir.path());
      EXPECT_EQ(r.status, c.exists ? 0 : 1);
      const std::string lines = std::string(format) == "text" ? r.out : r.err;
      const std::string expected =
          c.exists ? "\nReading segments from file " + c.shown + "...\n"
                   : cannotOpen(c.shown);
      EXPECT_EQ(lines.substr(0, expected.size()), expected) << lines;
      EXPECT_EQ(lines.find('\x1b'), std::string::npos);
      EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);
    }
  }
}

// Output names that cannot be written are shown the same way, for report
// files and datasets alike.
TEST(HostileInput, OutputNamesInMessagesCannotActOnTheTerminal) {
  TempDir dir;
  dir.write("in.txt", "(0,0),(2,2)\n(0,2),(2,0)\n");
  dir.write("exists\x1b[2J.gpkg", "x");
  struct Case {
    std::vector<std::string> args;
    std::string start;  // how standard error starts: the name as shown
  };
  // What follows a dataset's name depends on the build (GDAL or none).
  const Case cases[] = {
      {{"-o", "no\x1b[31mdir/out.csv", "in.txt"},
       "crosslint: cannot create no\\x1B[31mdir/out.csv\n"},
      {{"-f", "gpkg", "-o", "exists\x1b[2J.gpkg", "in.txt"},
       "crosslint: exists\\x1B[2J.gpkg"},
  };
  for (const Case& c : cases) {
    RunResult r = runCrosslint(c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.start.size()), c.start) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  }
}

// Only an empty file with a GIS name is an error: blanks and comments are
// an empty segment file under any name, and an empty file with another
// name too.
TEST(HostileInput, EmptyFileWithAGisNameIsAnError) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* content;
    int status;
  };
  const Case cases[] = {
      {"e.gpkg", "", 1},          {"e.GeoJSON", "", 1},
      {"e.shp", "", 1},           {"blank.gpkg", "# no segments\n\n", 0},
      {"blank.geojson", "\n", 0}, {"e.txt", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write(c.name, c.content);
    RunResult r = runCrosslint({"--exit-code", c.name}, dir.path());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(maskTimings(r.out), expectedOutput(c.name, 0, {}));
      continue;
    }
    EXPECT_EQ(r.err.rfind(std::string("crosslint: ") + c.name + ": ", 0), 0u)
        << r.err;
    EXPECT_EQ(r.out.find("segment incidences"), std::string::npos) << r.out;
  }
}

// Output that cannot be written is a failure with a word on standard error,
// whether it is the usage text, a short report or one that fills many
// buffers.
TEST(HostileInput, FullStandardOutput) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  dir.write("short.txt", "(0,0),(2,2)\n(0,2),(2,0)\n");
  std::string many;
  for (int i = 0; i < 5000; i++)
    many += "(" + std::to_string(3 * i) + ",0),(" + std::to_string(3 * i + 1) +
            ",0)\n";
  dir.write("long.txt", many);
  const std::vector<std::vector<std::string>> commands = {
      {}, {"short.txt"}, {"long.txt"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.empty() ? "usage" : args[0]);
    RunResult r = runCrosslint(args, dir.path(), "/dev/full");
    EXPECT_TRUE(r.exited) << "signal " << r.status;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
  }
}

// A million segment lines: 1000 rows of 1000 segments continuing each other
// end to end, so that only the two outer ends of each row are free.
TEST(HostileInput, MillionLines) {
  TempDir dir;
  std::string content;
  content.reserve(28u * 1000000u);
  std::set<std::string> want;
  for (int row = 0; row < 1000; row++) {
    const std::string y = std::to_string(2 * row);
    for (int i = 0; i < 1000; i++)
      content += "(" + std::to_string(i) + "," + y + "),(" +
                 std::to_string(i + 1) + "," + y + ")\n";
    want.insert("Free end: segment (0," + y + "),(1," + y + "), (first end)");
    want.insert("Free end: segment (999," + y + "),(1000," + y +
                "), (second end)");
  }
  dir.write("million.txt", content);
  RunResult r = runCrosslint({"million.txt"}, dir.path());
  ASSERT_TRUE(r.exited) << "signal " << r.status;
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n1000000 segments in segment list\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n1000000 records inserted in "), std::string::npos);
  ParsedReport report = parseReport(r.out);
  EXPECT_EQ(report.heading, 2000);
  EXPECT_EQ(std::set<std::string>(report.lines.begin(), report.lines.end()),
            want);
}

// Lines of 10 MB are read whole: one holds a segment before its blanks and
// comment, one is rejected and echoed in full with its line number.
TEST(HostileInput, TenMegabyteLines) {
  const size_t kLong = 10u << 20;
  TempDir dir;
  const std::string junk(kLong, 'x');
  dir.write("long.txt", "(0,0),(1,0)" + std::string(kLong, ' ') +
                            "# a comment\n" + junk + "\n(5,5),(6,6)\n");
  RunResult r = runCrosslint({"long.txt"}, dir.path());
  ASSERT_TRUE(r.exited) << "signal " << r.status;
  EXPECT_EQ(r.status, 0);
  RunText run;
  run.fileName = "long.txt";
  run.readerMessages =
      "\nlong.txt(2): string \"" + junk + "\" not recognized!\n";
  run.numSegments = run.numRecords = 2;
  run.report = {"Free end: segment (0,0),(1,0), (both ends)",
                "Free end: segment (5,5),(6,6), (both ends)"};
  EXPECT_TRUE(maskTimings(r.out) == expectedOutput(run))
      << "output of " << r.out.size() << " bytes differs";
}

}  // namespace
}  // namespace e2e
