"""Runs the shell examples of README.md and docs/*.md as they are written.

Every fenced block whose info string starts with `sh` is run by bash with
`-e -o pipefail`, in the order of its document, in one scratch directory per
document. The words after `sh` in the info string:

  notest    the block is not run (a system installation, `make test` itself)
  exit=N    the block must end with exit status N instead of 0
  gdal      needs crosslint built with GDAL and ogr2ogr / ogrinfo installed
  postgis   needs the private PostgreSQL server with PostGIS started here
  python    needs the Python module (built, and a build without sanitizers)

A block of any language with `file=NAME` is not run but written to NAME in the
document's directory when the examples reach it, so that a listing (a C++
program, an input file) is the file that the following commands use.

The scratch directory holds `testdata` and `build` (links to the sources' test
data and to this build tree), HOME is a scratch folder (install examples use
`--prefix "$HOME/.local"`), and a folder first on PATH holds the built
crosslint, an interpreter that imports the built module as python3, cmake, and a
c++ that adds the sanitizer flags of this build.
"""

import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

SOURCE = Path(os.environ["DOC_SOURCE_DIR"])
BUILD = Path(os.environ["DOC_BUILD_DIR"])
CROSSLINT = os.environ["DOC_CROSSLINT"]
EXTRA_FLAGS = os.environ.get("DOC_EXTRA_FLAGS", "")
SANITIZED = os.environ.get("DOC_SANITIZED", "") not in ("", "0", "OFF")
CMAKE = os.environ.get("DOC_CMAKE", shutil.which("cmake") or "cmake")



def module_python():
    """The first interpreter that imports the module of this build tree, or
    "" when none does (the module is not built)."""
    site = BUILD / "python" / "site"
    if not any(site.glob("tarvo/_tarvo*.so")):
        return ""
    env = dict(os.environ, PYTHONPATH=str(site))
    for candidate in (os.environ.get("DOC_PYTHON", ""), sys.executable,
                      "/usr/bin/python3"):
        if candidate and subprocess.run(
                [candidate, "-c", "import tarvo"], env=env,
                capture_output=True).returncode == 0:
            return candidate
    return ""


PYTHON = "" if SANITIZED else module_python()

FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})(.*)$")
MARKERS = {"notest", "gdal", "postgis", "python"}


class Block:
    def __init__(self, doc, line, info, text):
        self.doc, self.line, self.text = doc, line, text
        words = info.split()
        self.lang = words[0] if words else ""
        self.words = words[1:]
        self.file = None
        self.exit = 0
        for w in self.words:
            if w.startswith("file="):
                self.file = w[len("file="):]
            elif w.startswith("exit="):
                self.exit = int(w[len("exit="):])
            elif self.lang == "sh" and w not in MARKERS:
                raise ValueError(f"{self.where}: unknown word {w!r} after sh")

    @property
    def where(self):
        return f"{self.doc}:{self.line}"

    def needs(self, what):
        return what in self.words


def blocks_of(path):
    """The fenced blocks of a Markdown file, with the line of each fence."""
    rel = path.relative_to(SOURCE).as_posix()
    out, fence, info, body, start = [], None, "", [], 0
    for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        m = FENCE.match(line)
        if fence is None:
            if m:
                fence, info, body, start = m.group(2), m.group(3).strip(), [], n
        elif m and m.group(2).startswith(fence) and not m.group(3).strip():
            out.append(Block(rel, start, info, "\n".join(body) + "\n"))
            fence = None
        else:
            body.append(line)
    assert fence is None, f"{rel}:{start}: fence not closed"
    return out


def documents():
    return [SOURCE / "README.md"] + sorted((SOURCE / "docs").glob("*.md"))


# Every block that the examples act on, in document order.
BLOCKS = [b for d in documents() for b in blocks_of(d)
          if b.lang == "sh" or b.file]


def scratch_dir(prefix):
    # Readable by the server's unprivileged user, unlike mkdtemp's 0700.
    d = tempfile.mkdtemp(prefix=prefix)
    os.chmod(d, 0o755)
    return Path(d)


class Workspace:
    """One document's scratch directory and environment."""

    def __init__(self, root):
        self.dir = root / "work"
        self.dir.mkdir()
        (self.dir / "testdata").symlink_to(SOURCE / "testdata")
        (self.dir / "build").symlink_to(BUILD)
        home = root / "home"
        home.mkdir()
        tools = root / "bin"
        tools.mkdir()
        (tools / "crosslint").symlink_to(CROSSLINT)
        (tools / "cmake").symlink_to(CMAKE)
        if PYTHON:
            (tools / "python3").symlink_to(PYTHON)
        if EXTRA_FLAGS:
            cxx = shutil.which("c++") or "c++"
            wrapper = tools / "c++"
            wrapper.write_text(f'#!/bin/sh\nexec {cxx} {EXTRA_FLAGS} "$@"\n')
            wrapper.chmod(0o755)
        self.env = dict(os.environ)
        for var in ("PYTHONPATH", "PKG_CONFIG_PATH", "DESTDIR", "PGHOST",
                    "PGUSER", "PGPORT", "PGDATABASE", "CROSSLINT_TEST_OPTIONS",
                    "CXXFLAGS", "LDFLAGS", "CMAKE_PREFIX_PATH"):
            self.env.pop(var, None)
        self.env.update(HOME=str(home), PATH=f"{tools}:{os.environ['PATH']}")
        if EXTRA_FLAGS:  # for a CMake project built by an example
            self.env.update(CXXFLAGS=EXTRA_FLAGS, LDFLAGS=EXTRA_FLAGS)


class PostgisServer:
    """A PostgreSQL server with PostGIS on a Unix socket in a scratch folder,
    as the end-to-end GIS test starts it; `why` says what is missing."""

    def __init__(self, root):
        self.sock = str(root / "pg")
        self.why, self.started, self.as_user = "", False, []
        bindir = self.find_bindir()
        if not bindir:
            self.why = "PostgreSQL server programs (initdb) not found"
            return
        self.bindir = bindir
        os.mkdir(self.sock)
        if os.geteuid() == 0:  # the server refuses to run as root
            try:
                pw = pwd.getpwnam("nobody")
            except KeyError:
                self.why = "no unprivileged user to run PostgreSQL as"
                return
            os.chown(self.sock, pw.pw_uid, pw.pw_gid)
            self.as_user = ["runuser", "-u", "nobody", "--"]
        r = self.run("initdb", "-D", self.sock + "/data", "-A", "trust", "-U",
                     "postgres", "--no-sync", "--locale=C")
        if r.returncode != 0:
            self.why = "initdb failed: " + r.stdout + r.stderr
            return
        r = self.run("pg_ctl", "-D", self.sock + "/data", "-l",
                     self.sock + "/log", "-w", "-o",
                     f"-k {self.sock} -c listen_addresses= -p 5432 "
                     "-c fsync=off", "start")
        if r.returncode != 0:
            self.why = "the server did not start: " + r.stdout + r.stderr
            return
        self.started = True
        r = self.run("psql", "-h", self.sock, "-U", "postgres", "-d",
                     "postgres", "-c", "CREATE DATABASE gis")
        if r.returncode == 0:
            r = self.run("psql", "-h", self.sock, "-U", "postgres", "-d",
                         "gis", "-c", "CREATE EXTENSION postgis")
        if r.returncode != 0:
            self.why = "PostGIS unavailable: " + r.stderr

    @staticmethod
    def find_bindir():
        dirs = []
        if shutil.which("pg_config"):
            r = subprocess.run(["pg_config", "--bindir"], capture_output=True,
                               text=True)
            if r.returncode == 0 and r.stdout.strip():
                dirs.append(r.stdout.strip())
        base = Path("/usr/lib/postgresql")
        if base.is_dir():
            dirs += [str(d / "bin") for d in sorted(base.iterdir())]
        return next((d for d in dirs if os.access(d + "/initdb", os.X_OK)), "")

    def run(self, prog, *args):
        return subprocess.run(self.as_user + [f"{self.bindir}/{prog}", *args],
                              cwd=self.sock, capture_output=True, text=True,
                              timeout=120)

    def stop(self):
        if self.started:
            self.run("pg_ctl", "-D", self.sock + "/data", "-m", "immediate",
                     "-w", "stop")


@pytest.fixture(scope="session")
def scratch():
    root = scratch_dir("doc-examples-")
    yield root
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope="session")
def workspaces(scratch):
    made = {}

    def get(doc):
        if doc not in made:
            root = scratch / re.sub(r"[^A-Za-z0-9]+", "-", doc)
            root.mkdir()
            made[doc] = Workspace(root)
        return made[doc]

    return get


@pytest.fixture(scope="session")
def postgis(scratch):
    servers = []

    def get():
        if not servers:
            servers.append(PostgisServer(scratch))
        return servers[0]

    yield get
    for s in servers:
        s.stop()


@pytest.fixture(scope="session")
def have_gis(scratch):
    probe = scratch / "probe.geojson"
    probe.write_text('{"type":"FeatureCollection","features":[]}\n')
    r = subprocess.run([CROSSLINT, str(probe)], capture_output=True,
                       text=True)
    missing = [t for t in ("ogr2ogr", "ogrinfo") if not shutil.which(t)]
    if "GIS formats not available" in r.stdout + r.stderr:
        return "crosslint is built without GDAL"
    if missing:
        return " and ".join(missing) + " not installed (gdal-bin)"
    return ""


@pytest.mark.parametrize("block", BLOCKS, ids=[b.where for b in BLOCKS])
def test_example(block, workspaces, postgis, have_gis):
    ws = workspaces(block.doc)
    if block.file:
        (ws.dir / block.file).write_text(block.text, encoding="utf-8")
        return
    if block.needs("notest"):
        pytest.skip("marked notest")
    env = dict(ws.env)
    if block.needs("gdal") or block.needs("postgis"):
        if have_gis:
            pytest.skip(have_gis)
    if block.needs("python"):
        if SANITIZED:
            pytest.skip("the interpreter is not instrumented in this build")
        if not PYTHON:
            pytest.skip("the Python module is not built")
    if block.needs("postgis"):
        server = postgis()
        if server.why:
            pytest.skip(server.why)
        env.update(PGHOST=server.sock, PGPORT="5432", PGUSER="postgres")
    r = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", block.text],
                       cwd=ws.dir, env=env, capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == block.exit, (
        f"{block.where}: exit status {r.returncode}, expected {block.exit}\n"
        f"--- example\n{block.text}--- stdout\n{r.stdout[-4000:]}"
        f"--- stderr\n{r.stderr[-4000:]}")


def test_shell_examples_are_marked_sh():
    # An example marked bash or shell would escape this test unseen.
    other = [b.where for d in documents() for b in blocks_of(d)
             if b.lang in ("bash", "shell", "console", "zsh")]
    assert not other, "mark shell examples sh: " + ", ".join(other)
