"""The check in tiles: tarvo.check_file(path, bbox=...) reports what a tile
owns, and tarvo.distributed.check_tiles on a real distributed.LocalCluster of
worker processes gives exactly the one-process check: the same table in
every column and order, the same bytes in the streaming formats, also when a
worker dies in the middle of the run; a failing tile fails the run, names
the tile and writes nothing."""

import math
import os
import random
import re
import subprocess

import numpy as np
import pytest

import tarvo

distributed = pytest.importorskip(
    "distributed", reason="python3-distributed not installed")
from tarvo.distributed import TileError, check_tiles, tile_boxes  # noqa: E402

CROSSLINT = os.environ.get("TARVO_CROSSLINT", "")
needs_crosslint = pytest.mark.skipif(
    not os.path.exists(CROSSLINT), reason="crosslint not built (TARVO_CROSSLINT)")


def random_file(path, seed, n, span):
    """Short segments on a coarse grid (shared ends, T's, collinear
    overlaps, duplicates), some long ones, and removal marks."""
    r = random.Random(seed)
    lines = []
    for _ in range(n):
        x, y = r.randint(0, span), r.randint(0, span)
        if r.random() < 0.8:
            u, v = x + r.randint(-3, 3), y + r.randint(-3, 3)
        else:
            u, v = r.randint(0, span), r.randint(0, span)
        if lines and r.random() < 0.03:
            lines.append(lines[-1])
            continue
        lines.append("(%d,%d),(%d,%d)%s" % (x, y, u, v,
                                             " d" if r.random() < 0.02 else ""))
    path.write_text("\n".join(lines) + "\n")
    return path


def road_file(path, seed, blocks):
    """A street grid with jittered crossings: most streets end at a
    crossing, some overshoot or stop short of it, some are missing."""
    r = random.Random(seed)
    step = 100
    node = {(i, j): (i * step + r.randint(-20, 20), j * step + r.randint(-20, 20))
            for i in range(blocks + 1) for j in range(blocks + 1)}
    lines = []
    for (i, j), (x, y) in node.items():
        for di, dj in ((1, 0), (0, 1)):
            if (i + di, j + dj) not in node or r.random() < 0.05:
                continue
            u, v = node[(i + di, j + dj)]
            k = r.random()
            if k < 0.05:
                u, v = u + 3 * di, v + 3 * dj   # past the crossing
            elif k < 0.1:
                u, v = u - 3 * di, v - 3 * dj   # short of it
            mx, my = (x + u) // 2, (y + v) // 2
            lines += ["(%d,%d),(%d,%d)" % (x, y, mx, my),
                      "(%d,%d),(%d,%d)" % (mx, my, u, v)]
    path.write_text("\n".join(lines) + "\n")
    return path


HAND_MADE = {
    "crossing on a corner": "(5,5),(15,15)\n(5,15),(15,5)\n",
    "free at both ends across tiles": "(1,8),(19,8)\n(3,1),(17,19)\n",
    "coalescence along a cut": "(10,0),(10,6)\n(10,4),(10,9)\n(8,2),(12,2)\n"
                               "(10,2),(16,2)\n(0,0),(20,20)\n",
    "undershoot across a cut": "(0,15),(9,15)\n(10,13),(10,19)\n(0,0),(20,0)\n",
}


def same_table(got, want):
    assert list(got) == list(want)
    for column in want:
        g, w = got[column], want[column]
        assert len(g) == len(w), column
        for i, (a, b) in enumerate(zip(g, w)):
            both_nan = isinstance(b, float) and math.isnan(b) and math.isnan(a)
            assert a == b or both_nan, (column, i, a, b)


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1,
                                       processes=True, dashboard_address=":0")
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


def test_a_tile_reports_what_it_owns(tmp_path):
    path = tmp_path / "in.txt"
    path.write_text("(5,5),(15,15)\n(5,15),(15,5)\n(2,18),(18,18)\n")
    whole = tarvo.check_file(path)
    assert set(whole["kind"]) == {"crossing", "free-end"}
    owners = []
    for box in tile_boxes((0, 0, 20, 20), 2):
        t = tarvo.check_file(path, bbox=box)
        for kind, first, line1, x, code in zip(t["kind"], t["first"], t["line1"],
                                               t["x"], t["code"]):
            owners.append((kind, int(first), int(line1), box))
            if kind == "free-end":
                assert code in ("first end", "second end")  # its own end only
            # The point records lie in the tile that reports them.
            if not math.isnan(x):
                assert box[0] <= x < box[2]
    crossings = [o for o in owners if o[0] == "crossing"]
    # On the corner (10, 10): the tile whose ranges start there.
    assert crossings == [("crossing", 1, 2, (10, 10, 20, 20))]
    # The segment free at both ends: each end by its own tile, with the
    # position and line of the whole file.
    ends = sorted((o[1], o[2], o[3]) for o in owners if o[0] == "free-end"
                  and o[1] == 2)
    assert ends == [(2, 3, (0, 10, 10, 20)), (2, 3, (10, 10, 20, 20))]


def test_tile_refusals(tmp_path):
    path = tmp_path / "in.txt"
    path.write_text("(0,0),(5,5)\n")
    for bad in ((0, 0, 0, 1), (0, 0, 1), "1,2,3", (0, 0, 1.5, 2)):
        with pytest.raises((ValueError, TypeError)):
            tarvo.check_file(path, bbox=bad)
    with pytest.raises(ValueError, match="rules"):
        tarvo.check_file(path, bbox=(0, 0, 9, 9), rules=["no-crossing:segments"])
    with pytest.raises(ValueError, match="bbox"):
        tarvo.check_file(path, as_tile=True)
    with pytest.raises(ValueError, match="html"):
        check_tiles(path, tiles=2, client=object(), format="html")


@pytest.mark.parametrize("near", [None, 2])
def test_tiles_give_the_one_process_table(client, tmp_path, near):
    sources = [random_file(tmp_path / ("r%d.txt" % s), s, n, span)
               for s, n, span in ((1, 400, 30), (2, 3000, 200), (3, 30, 12))]
    sources.append(road_file(tmp_path / "roads.txt", 4, 12))
    for name, text in HAND_MADE.items():
        p = tmp_path / (name.replace(" ", "_") + ".txt")
        p.write_text(text)
        sources.append(p)
    for path in sources:
        want = tarvo.check_file(path, near=near)
        for n in (2, 4, 8):
            same_table(check_tiles(path, tiles=n, client=client, near=near),
                       want)


def untimed(report):
    """The report without the one figure that varies run to run: the text
    format's focused time, which even -q keeps."""
    return re.sub(rb"(Focused time in seconds: )[0-9.]+", rb"\1T", report)


@needs_crosslint
@pytest.mark.parametrize("fmt,args", [("csv", []), ("geojsonseq", ["--near=3"]),
                                      ("geojson", []), ("text", ["-q", "--near=1"])])
def test_streaming_formats_are_byte_identical(client, tmp_path, fmt, args):
    path = road_file(tmp_path / "roads.txt", 9, 15)
    want = tmp_path / "want"
    subprocess.run([CROSSLINT, "--format=" + fmt, "-o", str(want), *args,
                    str(path)], check=True)
    near = next((a.split("=")[1] for a in args if a.startswith("--near")), None)
    got = tmp_path / "got"
    n = check_tiles(path, tiles=4, client=client, near=near, format=fmt,
                    output=str(got), quiet="-q" in args)
    assert n > 0
    assert untimed(got.read_bytes()) == untimed(want.read_bytes())


class _KillOnce(distributed.WorkerPlugin):
    """Ends its worker's process when a task of the given key starts there,
    the first time only (a marker file remembers)."""

    def __init__(self, key, marker):
        self.key, self.marker = key, marker

    def transition(self, key, start, finish, **kwargs):
        if str(key).startswith(self.key + "-") and finish == "executing":
            try:
                fd = os.open(self.marker, os.O_CREAT | os.O_EXCL)
            except FileExistsError:
                return
            os.close(fd)
            os._exit(1)


class _FailTile(distributed.WorkerPlugin):
    """Makes the read of one tile fail as a broken source would."""

    def __init__(self, box):
        self.box = box

    def setup(self, worker):
        import tarvo.distributed as d
        real = d._tarvo

        class Shim:
            def __getattr__(self, name):
                return getattr(real, name)

            def check_file(shim, path, bbox=None, **kw):
                if tuple(bbox) == self.box:
                    raise OSError("error reading %s" % path)
                return real.check_file(path, bbox=bbox, **kw)

            def _check_tile_rows(shim, *rows, bbox=None, source="", **kw):
                if tuple(bbox) == self.box:
                    raise OSError("error reading %s" % source)
                return real._check_tile_rows(*rows, bbox=bbox, source=source,
                                             **kw)
        d._tarvo = Shim()


def test_a_killed_worker_is_retried(tmp_path):
    path = road_file(tmp_path / "roads.txt", 5, 20)
    want = tarvo.check_file(path, near=3)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1,
                                  processes=True, dashboard_address=":0") as cl, \
            distributed.Client(cl) as c:
        c.register_worker_plugin(_KillOnce("tile-5", str(tmp_path / "killed")))
        same_table(check_tiles(path, tiles=4, client=c, near=3), want)
    assert (tmp_path / "killed").exists()  # a worker did die in the run


def test_a_failing_tile_fails_the_run_and_writes_nothing(tmp_path):
    path = road_file(tmp_path / "roads.txt", 6, 8)
    boxes = tile_boxes(tarvo._extent(path), 2)
    out = tmp_path / "out.csv"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1,
                                  processes=True, dashboard_address=":0") as cl, \
            distributed.Client(cl) as c:
        c.register_worker_plugin(_FailTile(boxes[2]))
        with pytest.raises(TileError) as e:
            check_tiles(path, tiles=2, client=c, format="csv", output=str(out))
    assert "tile 2 " in str(e.value) and "error reading" in str(e.value)
    assert not out.exists()


def test_check_tiles_without_a_client_starts_its_own(tmp_path):
    path = random_file(tmp_path / "r.txt", 11, 500, 40)
    same_table(check_tiles(path, tiles=2), tarvo.check_file(path))


@needs_crosslint
def test_crosslint_dask_writes_what_crosslint_writes(client, tmp_path):
    dask_front = os.path.join(os.path.dirname(CROSSLINT), "crosslint-dask")
    path = road_file(tmp_path / "roads.txt", 12, 10)
    for args in (["-f", "csv", "--near=2"], ["-q", "--ignore=free-end"]):
        want = subprocess.run([CROSSLINT, *args, str(path)], check=True,
                              stdout=subprocess.PIPE).stdout
        got = subprocess.run([dask_front, *args, "--tiles=3",
                              "--scheduler=" + client.scheduler.address,
                              str(path)], check=True,
                             stdout=subprocess.PIPE).stdout
        assert untimed(got) == untimed(want), args
    refused = subprocess.run([dask_front, "--rule=no-crossing:segments",
                              str(path)], stderr=subprocess.PIPE)
    assert refused.returncode == 2 and b"rules" in refused.stderr


def geojson_file(path, seed, n):
    """Lines in decimal coordinates, several vertices a feature."""
    import json
    r = random.Random(seed)
    features = []
    for _ in range(n):
        x, y = r.randint(0, 400) / 10, r.randint(0, 400) / 10
        points = [(x, y)]
        for _ in range(r.randint(1, 5)):
            x, y = x + r.randint(-30, 30) / 10, y + r.randint(-30, 30) / 10
            points.append((x, y))
        features.append({"type": "Feature", "properties": {}, "geometry": {
            "type": "LineString", "coordinates": points}})
    path.write_text(json.dumps({"type": "FeatureCollection",
                                "features": features}))
    return path


@needs_crosslint
def test_gis_source_in_tiles(client, tmp_path):
    path = geojson_file(tmp_path / "lines.geojson", 3, 150)
    try:
        want = tarvo.check_file(path, grid="0.05", near="0.5")
    except OSError as e:
        pytest.skip("GIS sources not read in this build: %s" % e)
    for n in (2, 4):
        same_table(check_tiles(path, tiles=n, client=client, grid="0.05",
                               near="0.5"), want)
    csv = tmp_path / "want.csv"
    subprocess.run([CROSSLINT, "-f", "csv", "--grid=0.05", "-o", str(csv),
                    str(path)], check=True)
    got = tmp_path / "got.csv"
    check_tiles(path, tiles=3, client=client, grid="0.05", format="csv",
                output=str(got))
    assert got.read_bytes() == csv.read_bytes()


@pytest.mark.parametrize("near", [None, 40])
def test_generated_network_in_memory_is_its_file(client, tmp_path, near):
    """Tiles made in the workers' memory find what the one-process check of
    the same network written as a file finds; first and second are the
    segments' keys, whose ranks are the file's positions."""
    from tarvo import roads
    from tarvo.distributed import check_generated
    path = tmp_path / "roads.txt"
    roads.write_text(path, 5, 50)
    want = tarvo.check_file(path, near=near)
    assert {"crossing", "free-end", "duplicity"} <= set(want["kind"])
    keys = roads.tile_segments(5, 50, roads.extent(50))[4]
    rank = {int(k): r for r, k in enumerate(keys)}
    for n in (3, 8):
        got = check_generated(5, 50, n, client, near=near)
        for column in ("first", "second"):
            got[column] = np.array([rank[int(k)] if k >= 0 else -1
                                    for k in got[column]])
        for column in ("line1", "line2"):
            got[column] = np.array([rank[int(k) - 1] + 1 if k > 0 else -1
                                    for k in got[column]])
        same_table(got, want)
