"""tarvo.check and tarvo.check_file against crosslint's CSV records, near
misses, grids, the Shapely recipe and the refusals."""

import csv
import io
import json
import os
import re
import subprocess
import sys
import threading
from fractions import Fraction

import numpy as np
import pytest

import tarvo

CROSSLINT = os.environ.get("TARVO_CROSSLINT", "")
TESTDATA = os.environ.get("TARVO_TESTDATA", "")
DEMO = os.path.join(TESTDATA, "SegList0.txt")
SEGMENT = re.compile(r"^\s*\((-?\d+),(-?\d+)\),\((-?\d+),(-?\d+)\)\)?\s*(\S?)")

needs_crosslint = pytest.mark.skipif(
    not os.path.exists(CROSSLINT), reason="crosslint not built (TARVO_CROSSLINT)")


def crosslint_csv(path, *args):
    out = subprocess.run([CROSSLINT, "--format=csv", *args, str(path)],
                         check=True, capture_output=True, text=True).stdout
    return list(csv.DictReader(io.StringIO(out)))


def parse_segment_file(path):
    """Rows and input lines of the segments that stay in the tree: marked
    ones (a word whose first character has the removal mark 4) are left
    out."""
    rows, lines = [], []
    with open(path) as f:
        for number, text in enumerate(f, 1):
            m = SEGMENT.match(text.split("#")[0])
            if not m or (m.group(5) and ord(m.group(5)) & 7 == 4):
                continue
            rows.append([int(v) for v in m.groups()[:4]])
            lines.append(number)
    return np.array(rows, dtype=np.int64).reshape(-1, 4), lines


def random_segment_file(path, seed=7, n=300, span=40):
    """Enough crossings for more than the 200 records that are sorted, so
    that the report keeps reading order; some point segments among them."""
    rng = np.random.default_rng(seed)
    rows = rng.integers(0, span, (n, 4))
    rows[::37, 2:] = rows[::37, :2]
    path.write_text("".join("(%d,%d),(%d,%d)\n" % tuple(r) for r in rows))
    return path


def csv_records(rows):
    return [(r["kind"], r["line1"], r["line2"], r["code"], r["location"],
             r["wkt"]) for r in rows]


def line_text(lines, i):
    return str(lines[i]) if i >= 0 else ""


def inputs(tmp_path):
    return {"demo": os.path.join(TESTDATA, "SegList0.txt"),
            "unsorted": random_segment_file(tmp_path / "random.txt")}


@needs_crosslint
@pytest.mark.parametrize("name", ["demo", "unsorted"])
def test_check_and_check_file_equal_crosslint_records(tmp_path, name):
    path = inputs(tmp_path)[name]
    expected = csv_records(crosslint_csv(path))
    assert len(expected) > (200 if name == "unsorted" else 10)

    rows, lines = parse_segment_file(path)
    # Point rows between the segments: skipped, their indices never appear.
    points = np.array([[3, 3, 3, 3]] * len(rows))
    mixed = np.empty((2 * len(rows), 4), dtype=np.int32)
    mixed[0::2], mixed[1::2] = points, rows
    mixed_lines = [line for pair in zip([0] * len(lines), lines) for line in pair]
    r = tarvo.check(mixed)
    assert not np.isin(np.concatenate([r["first"], r["second"]]),
                       np.arange(0, len(mixed), 2)).any()
    got = [(k, line_text(mixed_lines, f), line_text(mixed_lines, s), c, loc, g)
           for k, f, s, c, loc, g in zip(r["kind"], r["first"], r["second"],
                                         r["code"], r["location"],
                                         r["geometry"])]
    assert got == expected

    f = tarvo.check_file(path)
    got_file = [(k, str(l1), str(l2) if l2 > 0 else "", c, loc, g)
                for k, l1, l2, c, loc, g in zip(
                    f["kind"], f["line1"], f["line2"], f["code"],
                    f["location"], f["geometry"])]
    assert got_file == expected
    # first/second are positions in reading order: the segment of each line.
    read_lines = [n for n, t in enumerate(open(path), 1)
                  if SEGMENT.match(t.split("#")[0])
                  and not re.match(r"^\s*\((-?\d+),(-?\d+)\),\(\1,\2\)", t)]
    assert [read_lines[i] for i in f["first"]] == list(f["line1"])
    assert [read_lines[i] if i >= 0 else -1 for i in f["second"]] == list(
        f["line2"])
    for cols in (r, f):
        lengths = {len(v) for v in cols.values()}
        assert len(lengths) == 1
        point = np.array([g.startswith("POINT") for g in cols["geometry"]])
        assert np.isnan(cols["x"][~point]).all()
        assert not np.isnan(cols["x"][point]).any()


@needs_crosslint
def test_check_file_on_a_gis_source_equals_crosslint(tmp_path):
    features = [
        ("LineString", [[0.0, 0.0], [0.0105, 0.0105], [0.03, 0.0]]),
        ("LineString", [[0.0, 0.0105], [0.0105, 0.0]]),
        ("MultiLineString", [[[0.02, -0.01], [0.02, 0.01]],
                             [[0.04, 0.0], [0.05, 0.0]]]),
    ]
    path = tmp_path / "roads.geojson"
    path.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "id": i, "properties": {},
         "geometry": {"type": t, "coordinates": c}}
        for i, (t, c) in enumerate(features)]}))
    try:
        expected = crosslint_csv(path, "--grid=0.0005")
    except subprocess.CalledProcessError as e:
        pytest.skip("crosslint reads no GIS sources here: " + e.stderr)
    f = tarvo.check_file(path, grid="0.0005")
    refs = ("layer", "fid", "part", "vertex")
    got = []
    for i in range(len(f["kind"])):
        row = {"kind": f["kind"][i], "code": f["code"][i],
               "location": f["location"][i], "wkt": f["geometry"][i]}
        for side in "12":
            for ref in refs:
                v = f[ref + side][i]
                row[ref + side] = "" if v is None or v == -1 else str(v)
        got.append(row)
    keys = ["kind", "code", "location", "wkt"] + [
        r + s for s in "12" for r in refs]
    assert got == [{k: e[k] for k in keys} for e in expected]
    assert "crossing" in f["kind"] and "POINT (21/4000 21/4000)" in f["location"]


# Undershoot and overshoot of one free end, as the near-miss finder decides
# them; the same on a grid, where the distance is given in source units.
NEAR_CASES = {
    "undershoot": ([[0, 0, 10, 0], [13, -5, 13, 5]], 3, "undershoot",
                   "LINESTRING (10 0, 13 0)"),
    "overshoot": ([[0, 0, 10, 0], [7, -5, 7, 5]], 3, "overshoot",
                  "LINESTRING (7 0, 10 0)"),
    # The gap is sqrt(16/5), less than 2 and more than 1.
    "foot inside a slanted segment": ([[0, 0, 0, 2], [1, 4, 3, 0]], 2,
                                      "undershoot",
                                      "LINESTRING (0 2, 8/5 14/5)"),
}


@pytest.mark.parametrize("case", NEAR_CASES)
def test_near_misses(case):
    rows, near, kind, location = NEAR_CASES[case]
    r = tarvo.check(np.array(rows), near=near)
    found = [(k, f, s, loc) for k, f, s, loc in
             zip(r["kind"], r["first"], r["second"], r["location"])
             if k in ("undershoot", "overshoot")]
    assert found == [(kind, 0, 1, location)]
    assert "free-end" in r["kind"]
    # Just beyond the gap: nothing.
    short = tarvo.check(np.array(rows), near=near - 1)
    assert not {"undershoot", "overshoot"} & set(short["kind"])
    # On the grid 0.5: coordinates and distance in halves of a unit.
    halves = tarvo.check(np.array(rows) / 2.0, near=near / 2, grid=0.5)
    scaled = [loc for k, loc in zip(halves["kind"], halves["location"])
              if k == kind]
    assert len(scaled) == 1
    pts = re.findall(r"(-?\d+(?:/\d+)?)", scaled[0])
    want = re.findall(r"(-?\d+(?:/\d+)?)", location)
    assert [Fraction(p) for p in pts] == [Fraction(w) / 2 for w in want]


def test_grid_snaps_half_away_from_zero_and_scales_locations():
    # On the grid 0.001, 0.0005 rounds to 1 and -0.0005 to -1 (steps).
    rows = np.array([[-0.0105, -0.0105, 0.0105, 0.0105],
                     [-0.0105, 0.0105, 0.0105, -0.0105],
                     [0.0005, 0.02, -0.0005, 0.03]])
    r = tarvo.check(rows, grid="0.001")
    ints = tarvo.check(np.array([[-11, -11, 11, 11], [-11, 11, 11, -11],
                                 [1, 20, -1, 30]]))
    assert list(r["kind"]) == list(ints["kind"])
    assert list(r["code"]) == list(ints["code"])
    assert r["location"][0] == "POINT (0 0)"
    assert list(r["location"][1:]) == [
        "MULTIPOINT ((-11/1000 -11/1000), (11/1000 11/1000))",
        "MULTIPOINT ((-11/1000 11/1000), (11/1000 -11/1000))",
        "MULTIPOINT ((1/1000 1/50), (-1/1000 3/100))"]
    assert r["geometry"][3] == "MULTIPOINT ((0.001 0.02), (-0.001 0.03))"


def test_grid_origin_gives_the_records_of_the_rows_shifted_by_hand():
    # Millimetres on UTM northings do not fit 32 bits from zero: the rows
    # are taken from the lower-left corner plus 2^31 steps, and locations
    # stay exact in source units.
    mm = np.array([[500000001, 5000000102, 500010500, 5000010250],
                   [500000001, 5000010250, 500010500, 5000000102],
                   [500020000, 5000000500, 500030000, 5000000500],
                   [500025000, 5000000500, 500040000, 5000000500],
                   [500100000, 4999990007, 500100000, 5000020000],
                   [500090250, 5000010125, 500099500, 5000010125],
                   [500200000, 5000000000, 500210000, 5000003000],
                   [500205001, 5000002700, 500150003, 5000002700]],
                  dtype=np.int64)
    origin = (int(mm[:, 0::2].min()) + 2**31, int(mm[:, 1::2].min()) + 2**31)
    shifted = mm - np.array([origin[0], origin[1]] * 2, dtype=np.int64)
    r = tarvo.check(mm / 1000.0, grid="0.001", near=1)
    s = tarvo.check(shifted / 1000.0, grid="0.001", near=1)
    assert len(r["kind"]) == len(s["kind"]) > 0
    assert {"crossing", "coalescence", "undershoot"} <= set(r["kind"])
    for column in ("kind", "first", "second", "code"):
        assert list(r[column]) == list(s[column]), column
    number = re.compile(r"-?\d+(?:/\d+)?")
    for loc, moved in zip(r["location"], s["location"]):
        assert loc.split("(")[0] == moved.split("(")[0]
        a = [Fraction(v) for v in number.findall(loc)]
        b = [Fraction(v) for v in number.findall(moved)]
        assert len(a) == len(b) > 0
        assert a == [v + Fraction(origin[k % 2], 1000)
                     for k, v in enumerate(b)], (loc, moved)


BAD_CALLS = [
    (lambda: tarvo.check(np.zeros((2, 4))), TypeError, "grid"),
    (lambda: tarvo.check(np.zeros(4, dtype=int)), ValueError, "shape"),
    (lambda: tarvo.check(np.zeros((2, 3), dtype=int)), ValueError, "shape"),
    (lambda: tarvo.check([["a", "b", "c", "d"]]), TypeError, "numbers"),
    (lambda: tarvo.check(np.zeros((1, 4), dtype=bool)), TypeError, "numbers"),
    (lambda: tarvo.check([[0, 0, 2**31, 0]]), ValueError, "row 0"),
    (lambda: tarvo.check(np.array([[0, 0, 1, 1], [0, 0, 2**64 - 1, 0]],
                                  dtype=np.uint64)), ValueError, "row 1"),
    (lambda: tarvo.check([[0.0, np.nan, 1, 1]], grid=1), ValueError, "finite"),
    (lambda: tarvo.check([[0.0, 0, 1e9, 1]], grid="0.001"), ValueError,
     "try grid=\"1\""),
    # No origin fits 5000 km in millimetres.
    (lambda: tarvo.check([[0.0, 0, 1, 1], [5e6, 5e6, 5e6, 5e6 + 1]],
                         grid="0.001"), ValueError,
     "row 1: coordinate 5000000 does not fit in 32 bits on the grid 0.001 "
     "(try grid=\"0.01\"): the extent (0, 0) to (5000000, 5000001) spans "
     "2^32 steps or more"),
    (lambda: tarvo.check([[0, 0, 1, 1]], grid="abc"), ValueError,
     "positive decimal"),
    (lambda: tarvo.check([[0, 0, 1, 1]], grid=0), ValueError,
     "positive decimal"),
    (lambda: tarvo.check([[0, 0, 1, 1]], grid=[1]), TypeError, "grid"),
    (lambda: tarvo.check([[0, 0, 1, 1]], near=0), ValueError, "greater than 0"),
    (lambda: tarvo.check([[0, 0, 1, 1]], near=-3), ValueError,
     "greater than 0"),
    (lambda: tarvo.check([[0, 0, 1, 1]], near=2**32), ValueError, "at most"),
    (lambda: tarvo.check([[0, 0, 1, 1]], near=2**70), ValueError, "at most"),
    (lambda: tarvo.check([[0, 0, 1, 1]], near=[1.5]), TypeError, "integer"),
    (lambda: tarvo.check([[0, 0, 1, 1]], near=True), TypeError, "integer"),
    (lambda: tarvo.check([[0, 0, 1, 1]], near="1e-19", grid=0.001),
     ValueError, "at least 1e-18"),
    (lambda: tarvo.check([[0, 0, 1, 1]], near="5\0x"), ValueError, "NUL"),
    (lambda: tarvo.check([[0, 0, 1, 1]], grid="1\0x"), ValueError, "NUL"),
    # jobs has crosslint's bounds, whatever the size of the integer.
    (lambda: tarvo.check([[0, 0, 1, 1]], jobs=-1), ValueError,
     "from 0 to 1024, not -1"),
    (lambda: tarvo.check([[0, 0, 1, 1]], jobs=1025), ValueError,
     "from 0 to 1024, not 1025"),
    (lambda: tarvo.check([[0, 0, 1, 1]], jobs=2**70), ValueError,
     "from 0 to 1024"),
    (lambda: tarvo.check([[0, 0, 1, 1]], jobs=-2**70), ValueError,
     "from 0 to 1024"),
    (lambda: tarvo.check([[0, 0, 1, 1]], jobs="2"), TypeError, "integer"),
    (lambda: tarvo.check_file(DEMO, jobs=5000), ValueError, "from 0 to 1024"),
    (lambda: tarvo.check_file("no such file.txt"), OSError, "no such file"),
    (lambda: tarvo.check_file("x.txt", input="csv"), ValueError, "input"),
    # The name would end at the NUL, naming another file that exists.
    (lambda: tarvo.check_file(DEMO + "\0zzz"), ValueError, "path"),
    (lambda: tarvo.check_file(os.fsencode(DEMO) + b"\0"), ValueError, "NUL"),
    (lambda: tarvo.check_file(7), TypeError, "int"),
    (lambda: tarvo.check_file(DEMO, layers=[1]), TypeError, "layer name"),
    (lambda: tarvo.check_file(DEMO, layers=1), TypeError, "int"),
    (lambda: tarvo.check_file(DEMO, layers=["a\0b"]), ValueError, "NUL"),
    (lambda: tarvo.check_file(DEMO, where=1), TypeError, "where"),
    (lambda: tarvo.check_file(DEMO, where="a = 1\0"), ValueError, "NUL"),
]


@pytest.mark.parametrize("call, error, words", BAD_CALLS)
def test_bad_input_is_refused(call, error, words):
    with pytest.raises(error, match=re.escape(words)):
        call()


def test_an_empty_gis_source(tmp_path):
    path = tmp_path / "a.geojson"
    path.write_text('{"type": "FeatureCollection", "features": []}')
    try:
        # near in source units, on the source's default grid.
        r = tarvo.check_file(path, near="0.5")
    except OSError as e:
        pytest.skip("no GIS sources in this build: %s" % e)
    # The columns of a GIS source even without a segment.
    assert {"layer1", "fid1", "vertex2"} <= set(r) and "line1" not in r
    assert all(len(v) == 0 for v in r.values())


def test_gis_libraries_are_loaded_only_for_a_gis_source(tmp_path):
    # In a fresh interpreter: other tests of this process may have loaded
    # GDAL through other modules.
    path = tmp_path / "a.geojson"
    path.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "id": 1, "properties": {}, "geometry": {
            "type": "LineString", "coordinates": [[0, 0], [2, 2]]}}]}))
    script = """
import sys, numpy as np, tarvo
def gdal_mapped():
    with open("/proc/self/maps") as maps:
        return "libgdal" in maps.read()
tarvo.check(np.array([[0, 0, 2, 2], [0, 2, 2, 0]]))
print(gdal_mapped())
try:
    tarvo.check_file(sys.argv[1], grid=1)
except OSError:
    print("no GIS")
else:
    print(gdal_mapped())
"""
    out = subprocess.run([sys.executable, "-c", script, str(path)],
                         capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    assert lines[0] == "False", out
    if lines[1] == "no GIS":
        pytest.skip("no GIS sources in this build")
    assert lines[1] == "True", out


def test_checks_in_threads_agree(tmp_path):
    rows, _ = parse_segment_file(random_segment_file(tmp_path / "r.txt"))
    expected = tarvo.check(rows, near=2)
    results = [None] * 4

    def run(i):
        results[i] = tarvo.check(rows, near=2)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        assert all(np.array_equal(r[k], expected[k], equal_nan=k in ("x", "y", "distance"))
                   for k in expected)


def test_different_checks_at_once_give_their_serial_results(tmp_path):
    """Each check has its own streams, progress, clock, grid and near
    distance: four different checks on four threads at once, round after
    round, each equal to the same check run alone."""
    rows, _ = parse_segment_file(random_segment_file(tmp_path / "r.txt"))
    other = random_segment_file(tmp_path / "o.txt", seed=11, n=2000, span=90)
    calls = [
        lambda: tarvo.check(rows, near=2, jobs=1),
        lambda: tarvo.check(rows / 2.0, grid="0.5", near=1.5, jobs=3),
        lambda: tarvo.check_file(other, near=3, jobs=4),
        lambda: tarvo.check_file(DEMO, jobs=2),
    ]
    expected = [call() for call in calls]
    assert all(len(e["kind"]) > 0 for e in expected)
    start = threading.Barrier(len(calls))
    results, errors = {}, []

    def run(i, round_):
        try:
            start.wait()
            results[round_, i] = calls[i]()
        except Exception as e:  # shown by the assertion below
            errors.append(e)

    for round_ in range(5):
        threads = [threading.Thread(target=run, args=(i, round_))
                   for i in range(len(calls))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert errors == []
    for (round_, i), got in results.items():
        want = expected[i]
        assert set(got) == set(want)
        assert all(np.array_equal(got[k], want[k], equal_nan=k in ("x", "y", "distance"))
                   for k in want), (round_, i)


def test_progress_reports_the_phases_and_can_stop_the_check(tmp_path):
    path = random_segment_file(tmp_path / "r.txt", n=3000)
    rows, _ = parse_segment_file(path)
    for call, phases in ((lambda **kw: tarvo.check(rows, **kw),
                          ["building", "analysing"]),
                         (lambda **kw: tarvo.check_file(path, **kw),
                          ["reading", "building", "analysing"])):
        for jobs in (1, 4):
            seen = []
            got = call(jobs=jobs, progress=lambda *a: seen.append(a))
            want = call(jobs=jobs)
            assert all(np.array_equal(got[k], want[k], equal_nan=k in ("x", "y", "distance"))
                       for k in want)
            assert [p for p, d, _ in seen if d == 0] == phases
            for phase in phases:
                steps = [(d, t) for p, d, t in seen if p == phase]
                assert [d for d, _ in steps] == sorted(d for d, _ in steps)
                assert all(0 <= d <= t for d, t in steps)
                assert len(steps) <= 102
            for phase in phases:
                for at_opening in (True, False):
                    def stop(p, done, total):
                        return not (p == phase and (done == 0) == at_opening)
                    with pytest.raises(tarvo.CheckStopped,
                                       match="stopped while " + phase):
                        call(jobs=jobs, progress=stop)

                def fail(p, done, total):
                    if p == phase:
                        raise KeyError(phase)
                with pytest.raises(KeyError, match=phase):
                    call(jobs=jobs, progress=fail)
    with pytest.raises(TypeError, match="progress must be callable"):
        tarvo.check(rows, progress=1)


def test_every_thread_count_gives_the_same_records(tmp_path):
    rows, _ = parse_segment_file(random_segment_file(tmp_path / "r.txt"))
    expected = tarvo.check(rows, near=2, jobs=1)
    assert len(expected["kind"]) > 0
    for jobs in (2, 3, 8, 0):
        got = tarvo.check(rows, near=2, jobs=jobs)
        assert all(np.array_equal(got[k], expected[k], equal_nan=k in ("x", "y", "distance"))
                   for k in expected), jobs


def test_empty_and_point_only_input_give_empty_columns():
    for rows in (np.zeros((0, 4), dtype=int), [[1, 1, 1, 1]]):
        r = tarvo.check(rows)
        assert set(r) == {"kind", "first", "second", "code", "location", "x",
                          "y", "geometry"}
        assert all(len(v) == 0 for v in r.values())


def lines_to_segments(geoms):
    """The README's recipe: Shapely 2's get_coordinates, or for Shapely 1.8
    the coordinates of each line."""
    import shapely
    if hasattr(shapely, "get_coordinates"):
        xy, line = shapely.get_coordinates(np.asarray(geoms), return_index=True)
    else:
        coords = [np.asarray(g.coords) for g in geoms]
        xy = np.concatenate(coords)
        line = np.repeat(np.arange(len(coords)), [len(c) for c in coords])
    inner = line[1:] == line[:-1]
    return np.hstack([xy[:-1][inner], xy[1:][inner]]), line[:-1][inner]


def test_shapely_recipe():
    shapely = pytest.importorskip("shapely", reason="python3-shapely missing")
    from shapely import wkt
    from shapely.geometry import LineString
    geoms = [LineString([(0, 0), (10, 10), (20, 0)]),
             LineString([(0, 10), (10, 0)]),
             LineString([(30, 0), (40, 0)])]
    segments, segment_line = lines_to_segments(geoms)
    assert segments.tolist() == [[0, 0, 10, 10], [10, 10, 20, 0],
                                 [0, 10, 10, 0], [30, 0, 40, 0]]
    assert segment_line.tolist() == [0, 0, 1, 2]
    r = tarvo.check(segments, grid=1)
    crossing = list(r["kind"]).index("crossing")
    assert sorted(segment_line[[r["first"][crossing], r["second"][crossing]]]
                  ) == [0, 1]
    back = [wkt.loads(g) for g in r["geometry"]]
    assert back[crossing].equals(shapely.geometry.Point(5, 5))
