"""tarvo.fix: the rows of a GIS source, read by hand, mend to the lines and
rings of crosslint's --fix of the source itself; steps, progress and bad
arguments."""

import os
import re
import subprocess

import numpy as np
import pytest

import tarvo
from test_check_refs import needs_gis, needs_ogr, ogr, rows_of, write_source

CROSSLINT = os.environ.get("TARVO_CROSSLINT", "")
needs_crosslint = pytest.mark.skipif(
    not os.path.exists(CROSSLINT),
    reason="crosslint not built (TARVO_CROSSLINT)")


def curves(g):
    """The lines and rings of an OGR geometry, as vertex tuples."""
    if g.GetGeometryCount() == 0 and not g.IsEmpty():
        yield [p[:2] for p in g.GetPoints()]
    for i in range(g.GetGeometryCount()):
        yield from curves(g.GetGeometryRef(i))


def crosslint_fix(path, tmp_path, steps):
    """{(layer, src_fid): [curve, ...]} of crosslint's fix, in order."""
    out = tmp_path / "fixed.gpkg"
    run = subprocess.run([CROSSLINT, "-q", "--fix=" + steps, "-o", str(out),
                          "--", str(path)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    ds = ogr.Open(str(out))
    found = {}
    for li in range(ds.GetLayerCount()):
        layer = ds.GetLayer(li)
        for f in layer:
            found.setdefault((layer.GetName(), f["src_fid"]), []).extend(
                curves(f.GetGeometryRef()))
    return {k: v for k, v in found.items() if v}  # an empty one as it was


def mended(fixed, names, rings):
    """The same of tarvo.fix's parts: a line part's lines, a ring part's
    ring where it holds; rings: the (layer, fid) that are polygons."""
    xy = [tuple(p) for p in fixed["xy"].tolist()]
    found = {}
    lines = {}
    for k, first, last in fixed["lines"].tolist():
        lines.setdefault(k, []).append(xy[first:last + 1])
    offsets = fixed["offsets"]
    for k in range(len(fixed["fid"])):
        key = (names[fixed["layer"][k]], int(fixed["fid"][k]))
        if key in rings:
            got = ([xy[offsets[k]:offsets[k + 1]]] if fixed["ring"][k]
                   else [])
        else:
            got = lines.get(k, [])
        found.setdefault(key, []).extend(got)
    return {k: v for k, v in found.items() if v}


@needs_gis
@needs_ogr
@needs_crosslint
@pytest.mark.parametrize("epsg", [4326, 3857])
@pytest.mark.parametrize("steps", ["node", "node,dedup", "node,dedup,break",
                                   "dedup", "dedup,break",
                                   "snap=1.2,node,dedup"])
def test_rows_mend_as_crosslint_fixes_the_source(tmp_path, epsg, steps):
    path = tmp_path / "net.gpkg"
    crs = write_source(path, epsg)
    rows, refs, names = rows_of(path)
    ds = ogr.Open(str(path))
    rings = {(ds.GetLayer(i).GetName(), f.GetFID()) for i in
             range(ds.GetLayerCount()) for f in ds.GetLayer(i)
             if "POLYGON" in f.GetGeometryRef().GetGeometryName()}
    ds = None
    fixed = tarvo.fix(rows, steps, refs=refs, layers=names, crs=crs)
    expected = crosslint_fix(path, tmp_path, steps)
    assert mended(fixed, names, rings) == expected and expected
    assert fixed["counts"]["segments_read"] > 0
    moved = (fixed["counts"]["undershoots_closed"] +
             fixed["counts"]["overshoots_trimmed"])
    assert (moved > 0) == steps.startswith("snap")
    # Steps as names, and any number of threads, mend alike.
    again = tarvo.fix(rows, steps.split(","), refs=refs, layers=names,
                      crs=crs, jobs=3)
    for k in fixed:
        if k != "counts":
            assert np.array_equal(fixed[k], again[k]), k
    assert fixed["counts"] == again["counts"]


def test_parts_counts_and_progress():
    rows = [[0, 0, 10, 10], [10, 0, 0, 10], [0, 5, 10, 5], [0, 5, 10, 5]]
    refs = [[0, 1, 0, 0], [0, 2, 0, 0], [0, 3, 0, 0], [0, 4, 0, 0]]
    phases = []
    r = tarvo.fix(rows, "node,dedup,break", refs=refs, layers=["a"],
                  progress=lambda p, d, t: phases.append(p) or True)
    assert list(r["fid"]) == [1, 2, 3, 4]
    assert list(r["dropped"]) == [0, 0, 0, 2]
    # Each line cut at (5, 5), where four pieces meet; fid 4's repeats
    # dropped.
    assert r["lines"].tolist() == [[0, 0, 1], [0, 1, 2], [1, 3, 4], [1, 4, 5],
                                   [2, 6, 7], [2, 7, 8]]
    assert r["xy"][r["offsets"][3]:].tolist() == [[0, 5], [5, 5], [10, 5]]
    assert r["counts"]["pieces_dropped"] == 2
    assert r["counts"]["vertices_added"] == 4
    assert {"building", "analysing", "rounding"} <= set(phases)
    with pytest.raises(tarvo.CheckStopped, match="fix stopped while building"):
        tarvo.fix(rows, "node", refs=refs, layers=["a"],
                  progress=lambda *a: False)

    def fail(*a):
        raise KeyError("from progress")

    with pytest.raises(KeyError, match="from progress"):
        tarvo.fix(rows, "node", refs=refs, layers=["a"], progress=fail)


BAD_CALLS = [
    ("node", dict(layers=["a"]), TypeError, "fix needs refs="),
    ("snap=0,node", dict(refs=[[0, 1, 0, 0]], layers=["a"]), ValueError,
     "steps: snap=0: "),
    ("node,bend", dict(refs=[[0, 1, 0, 0]], layers=["a"]), ValueError,
     "steps: unknown step 'bend'"),
    (["node", 3], dict(refs=[[0, 1, 0, 0]], layers=["a"]), TypeError,
     "steps: a step must be a str"),
    ("node", dict(refs=[[0, 1, 0, 0]]), TypeError, "layers="),
    ("node", dict(refs=[[0, 1, 0, 0]], layers=["a"], jobs=-1), ValueError,
     "jobs"),
]


@pytest.mark.parametrize("steps, kwargs, error, words", BAD_CALLS)
def test_bad_calls_are_refused(steps, kwargs, error, words):
    with pytest.raises(error, match=re.escape(words)):
        tarvo.fix([[0, 0, 1, 1]], steps, **kwargs)
