/*
 * Starts a program as a child process, collects what it prints and builds the texts that tests
 * compare with it. runCrosslint only puts the suite's options in front and hands over to
 * runProgram, which forks, redirects the child's output into two pipes and reads both until they
 * end or the time limit passes. Only then is the child reaped and its end turned into a RunResult.
 * The expected texts are assembled separately from a RunText, with kTimeToken wherever a timing
 * would stand.
 */
#include "CrosslintRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

namespace {

// A hung program must not hang the suite; no test gets anywhere near this.
constexpr auto kRunLimit = std::chrono::seconds(120);

// Does a single read, so it must be called only when poll has reported the descriptor. At end of
// file or on a real error it closes fd and sets it to -1, which is how the loop in runProgram
// learns that this stream is finished. An interrupted read leaves fd open for the next round.
void drain(int& fd, std::string& into) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    close(fd);
    fd = -1;
  }
}

}  // namespace

std::vector<std::string> runOptions() {
  std::vector<std::string> words;
  const char* text = getenv(kRunOptionsVar);
  std::istringstream in(text != nullptr ? text : "");
  // Words split at white space with no quoting, so an option that contains a blank cannot be given
  // this way.
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

RunResult runCrosslint(const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& stdoutPath,
                       const std::vector<std::string>& env,
                       size_t addressSpaceLimit) {
  // The suite's own options go first, so that a test's options win.
  std::vector<std::string> all = runOptions();
  all.insert(all.end(), args.begin(), args.end());
  return runProgram(CROSSLINT_EXE, all, cwd, stdoutPath, env,
                    addressSpaceLimit);
}

RunResult runProgram(const std::string& exe,
                     const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& stdoutPath,
                     const std::vector<std::string>& env,
                     size_t addressSpaceLimit) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
    throw std::runtime_error("pipe failed");

  std::vector<std::string> argStore{exe};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of argStore, so it must be complete before this loop: a
  // later insertion could move them.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The given settings come before the inherited ones because glibc's getenv returns the first
  // match, so a test's value wins over the suite's environment.
  std::vector<std::string> envStore = env;
  for (char** e = environ; *e != nullptr; ++e) envStore.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int outFd = outPipe[1];
    if (!stdoutPath.empty()) {
      // Opened before chdir, so a relative stdoutPath refers to the caller's directory, not to
      // cwd. Without O_CREAT the file must already exist.
      outFd = open(stdoutPath.c_str(), O_WRONLY);
      // The child leaves with _exit so that it does not flush stdio buffers copied from the test
      // process. The caller sees 124 to 127 as ordinary exit statuses that tell which step of the
      // setup failed.
      if (outFd < 0) _exit(125);
    }
    dup2(outFd, STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (addressSpaceLimit != 0) {
      rlimit limit{addressSpaceLimit, addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(124);
    }
    // Returns only on failure. The search uses the PATH of the test process, not one passed in
    // env.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent holds a write end, its reads never reach end of file, and the loop below
  // would run until the time limit.
  close(outPipe[1]);
  close(errPipe[1]);

  RunResult r;
  // Both streams are read side by side: a program blocked on a full error pipe would never finish
  // its standard output.
  int fds[2] = {outPipe[0], errPipe[0]};
  std::string* sinks[2] = {&r.out, &r.err};
  auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  bool killed = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p[2];
    int n = 0;
    // Maps a place in p back to its stream. Once standard output has ended, p[0] is standard error
    // and which[0] is 1.
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      p[n] = {fds[i], POLLIN, 0};
      which[n++] = i;
    }
    int ready = poll(p, n, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < n && ready > 0; ++k) {
      // Any event counts, not just POLLIN, since a closed pipe may report only POLLHUP and drain
      // must still read to see the end.
      if (p[k].revents != 0) drain(fds[which[k]], *sinks[which[k]]);
    }
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);

  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  // A run stopped by the time limit never counts as exited, even if the program ended just before
  // the signal; status is then -1.
  if (!killed && WIFEXITED(ws)) {
    r.exited = true;
    r.status = WEXITSTATUS(ws);
  } else {
    r.status = WIFSIGNALED(ws) ? WTERMSIG(ws) : -1;
  }
  return r;
}

std::string expectedOutput(const RunText& run) {
  std::string s = "\nReading segments from file " + run.fileName + "...\n";
  s += run.readerMessages;
  s += std::to_string(run.numSegments) + " segments in segment list\n";
  s += "Building R-tree...\n";
  s += std::to_string(run.numRecords) + " records inserted in " + kTimeToken +
       " seconds\n";
  if (run.numRemoved > 0)
    s += std::to_string(run.numRemoved) + " records removed\n";
  s += "Processing segment incidences...\n";
  s += std::string("Segment incidences processed in ") + kTimeToken +
       " seconds\n";
  if (run.report.empty()) {
    s += "\nNo singularity found in segment incidences.\n";
  } else {
    // The number is the count of report lines, so three lines give "(3):".
    s += "\nSingularities found in segment incidences (" +
         std::to_string(run.report.size()) + "):\n";
    for (const auto& line : run.report) s += line + "\n";
  }
  s += std::string("\nFocused time in seconds: ") + kTimeToken + "\n";
  return s;
}

std::string expectedOutput(const std::string& fileName, int numSegments,
                           const std::vector<std::string>& report) {
  RunText run;
  run.fileName = fileName;
  run.numSegments = numSegments;
  run.numRecords = numSegments;
  run.report = report;
  return expectedOutput(run);
}

std::string usageText() {
  return "\nLinecheck\n"
         "\nUsage: crosslint <input file name>\n"
         "\nAssumed print format of a single segment:\n"
         "  printf (\"(%d,%d),(%d,%d)\\n\", start.x, start.y, end.x, end.y);\n"
         "Possible line comments start with #\n"
         "Demonstration data files are located in testdata directory.\n"
         "\n";
}

void expectUsageError(const RunResult& r, const std::string& named) {
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // This must come first: for an empty string, find returns npos and size() - 1 wraps to the same
  // value, so the next check would pass.
  ASSERT_FALSE(r.err.empty());
  // The first newline being the last character means exactly one complete line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Try 'crosslint --help'."), std::string::npos) << r.err;
}

}  // namespace e2e
