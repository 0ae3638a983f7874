#include "CrosslintRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace e2e {

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "crosslint-e2e-XXXXXX");
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& relPath,
                           const std::string& content) const {
  fs::path full = fs::path(path_) / relPath;
  fs::create_directories(full.parent_path());
  std::ofstream f(full, std::ios::binary);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + full.string());
  return full.string();
}

std::string TempDir::makeDirs(const std::string& relPath) const {
  fs::path full = fs::path(path_) / relPath;
  fs::create_directories(full);
  return full.string();
}

namespace {

// A hung program must not hang the suite; no test gets anywhere near this.
constexpr auto kRunLimit = std::chrono::seconds(120);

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

RunResult runCrosslint(const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& stdoutPath) {
  return runProgram(CROSSLINT_EXE, args, cwd, stdoutPath);
}

RunResult runProgram(const std::string& exe,
                     const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& stdoutPath) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
    throw std::runtime_error("pipe failed");

  std::vector<std::string> argStore{exe};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int outFd = outPipe[1];
    if (!stdoutPath.empty()) {
      outFd = open(stdoutPath.c_str(), O_WRONLY);
      if (outFd < 0) _exit(125);
    }
    dup2(outFd, STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);

  RunResult r;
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
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      p[n] = {fds[i], POLLIN, 0};
      which[n++] = i;
    }
    int ready = poll(p, n, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < n && ready > 0; ++k) {
      if (p[k].revents != 0) drain(fds[which[k]], *sinks[which[k]]);
    }
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);

  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(ws)) {
    r.exited = true;
    r.status = WEXITSTATUS(ws);
  } else {
    r.status = WIFSIGNALED(ws) ? WTERMSIG(ws) : -1;
  }
  return r;
}

const char* const kTimeToken = "<time>";

namespace {

// Length of a "%.2f" number at the start of s ("-"? digits "." two digits),
// or 0 when there is none.
size_t timingNumberLength(const std::string& s) {
  size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
  size_t digits = i;
  while (i < s.size() && isdigit((unsigned char)s[i])) i++;
  if (i == digits || i + 3 > s.size() || s[i] != '.') return 0;
  if (!isdigit((unsigned char)s[i + 1]) || !isdigit((unsigned char)s[i + 2]))
    return 0;
  return i + 3;
}

// The line with its timing number replaced by the token, when the line is a
// whole timing line; otherwise the line unchanged.
std::string maskTimingLine(const std::string& line) {
  struct Form {
    const char* prefix;  // text before the number
    const char* suffix;  // text after it, to the end of the line
  };
  static const Form forms[] = {{" records inserted in ", " seconds"},
                               {"Segment incidences processed in ", " seconds"},
                               {"Focused time in seconds: ", ""}};
  for (const Form& f : forms) {
    size_t start = 0;
    if (f.prefix[0] == ' ') {  // the record count comes first
      while (start < line.size() && isdigit((unsigned char)line[start]))
        start++;
      if (start == 0) continue;
    }
    if (line.compare(start, strlen(f.prefix), f.prefix) != 0) continue;
    size_t numPos = start + strlen(f.prefix);
    size_t len = timingNumberLength(line.substr(numPos));
    if (len == 0 || line.substr(numPos + len) != f.suffix) continue;
    return line.substr(0, numPos) + kTimeToken + f.suffix;
  }
  return line;
}

}  // namespace

std::string maskTimings(const std::string& text) {
  // Line by line, so that only whole timing lines are touched and every
  // other byte stays as it was.
  std::string result;
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    result += maskTimingLine(text.substr(pos, nl - pos));
    if (nl == std::string::npos) break;
    result += '\n';
    pos = nl + 1;
  }
  return result;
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

ParsedReport parseReport(const std::string& out) {
  ParsedReport r;
  static const std::string none =
      "\nNo singularity found in segment incidences.\n";
  static const std::string heading =
      "\nSingularities found in segment incidences (";
  if (out.find(none) != std::string::npos) {
    r.found = true;
    r.heading = 0;
    return r;
  }
  size_t pos = out.find(heading);
  if (pos == std::string::npos) return r;
  pos += heading.size();
  r.found = true;
  r.heading = std::atoi(out.c_str() + pos);
  pos = out.find('\n', pos);
  // Records run up to the blank line before the focused time.
  while (pos != std::string::npos && pos + 1 < out.size() &&
         out[pos + 1] != '\n') {
    size_t nl = out.find('\n', pos + 1);
    if (nl == std::string::npos) break;
    r.lines.push_back(out.substr(pos + 1, nl - pos - 1));
    pos = nl;
  }
  return r;
}

}  // namespace e2e
