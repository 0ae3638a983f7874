// A PostgreSQL server with PostGIS of a test's own, for the tests that read
// GIS sources from a real database.
#ifndef CROSSLINT_TESTS_POSTGISSERVER_H
#define CROSSLINT_TESTS_POSTGISSERVER_H

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CrosslintRun.h"

namespace e2e {

// A PostgreSQL server of its own with PostGIS, in a temporary directory,
// reachable only on a Unix socket there.
class PostgisServer {
 public:
  explicit PostgisServer(const std::string& root) : sock(root + "/pg") {
    bindir = findBindir();
    if (bindir.empty()) {
      why = "PostgreSQL server programs (initdb) not found";
      return;
    }
    std::filesystem::create_directories(sock);
    // The server refuses to run as root; it runs as nobody then.
    if (geteuid() == 0) {
      struct passwd* pw = getpwnam("nobody");
      if (pw == nullptr || chown(sock.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        why = "no unprivileged user to run PostgreSQL as";
        return;
      }
      chmod(root.c_str(), 0755);
      asUser = {"runuser", "-u", "nobody", "--"};
    }
    RunResult r = run("initdb", {"-D", sock + "/data", "-A", "trust", "-U",
                                 "postgres", "--no-sync", "--locale=C"});
    if (!r.exited || r.status != 0) {
      why = "initdb failed: " + r.out + r.err;
      return;
    }
    r = run("pg_ctl", {"-D", sock + "/data", "-l", sock + "/log", "-w", "-o",
                       "-k " + sock +
                           " -c listen_addresses= -p 5432 "
                           "-c fsync=off",
                       "start"});
    if (!r.exited || r.status != 0) {
      why = "the server did not start: " + r.out + r.err;
      return;
    }
    started = true;
    r = run("psql", {"-h", sock, "-U", "postgres", "-d", "postgres", "-c",
                     "CREATE DATABASE gis"});
    if (r.status == 0)
      r = run("psql", {"-h", sock, "-U", "postgres", "-d", "gis", "-c",
                       "CREATE EXTENSION postgis"});
    if (!r.exited || r.status != 0) why = "PostGIS unavailable: " + r.err;
  }
  ~PostgisServer() {
    if (started)
      run("pg_ctl", {"-D", sock + "/data", "-m", "immediate", "-w", "stop"});
  }

  std::string why;  // empty when the server runs with PostGIS
  const std::string sock;

 private:
  std::string bindir;
  std::vector<std::string> asUser;
  bool started = false;

  static std::string findBindir() {
    RunResult r = runProgram("pg_config", {"--bindir"}, ".");
    std::vector<std::string> dirs;
    if (r.exited && r.status == 0 && !r.out.empty())
      dirs.push_back(r.out.substr(0, r.out.find('\n')));
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
      dirs.push_back((e.path() / "bin").string());
    for (const std::string& d : dirs)
      if (access((d + "/initdb").c_str(), X_OK) == 0) return d;
    return "";
  }
  RunResult run(const std::string& prog, std::vector<std::string> args) {
    std::string exe = bindir + "/" + prog;
    if (asUser.empty()) return runProgram(exe, args, sock);
    std::vector<std::string> all(asUser.begin() + 1, asUser.end());
    all.push_back(exe);
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(asUser[0], all, sock);
  }
};

}  // namespace e2e

#endif  // CROSSLINT_TESTS_POSTGISSERVER_H
