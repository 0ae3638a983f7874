"""tarvo.check with refs and crs: the rows of a GIS source, read by hand,
give the records check_file gives on the source itself."""

import re

import numpy as np
import pytest

import tarvo

try:
    from osgeo import ogr, osr
    ogr.UseExceptions()
except ImportError:
    ogr = osr = None


def gis_formats():
    try:
        tarvo.check([[0, 0, 1, 1]], crs="EPSG:4326")
        return True
    except ValueError:
        return False


needs_gis = pytest.mark.skipif(not gis_formats(),
                               reason="no GIS formats in this build")
needs_ogr = pytest.mark.skipif(
    ogr is None, reason="GDAL's Python bindings missing (python3-gdal)")

# Two layers: a crossing inside a feature and between them, a repeated
# vertex, a vertex pair the geographic grid collapses (1e-9 apart), rings,
# a gap for the near-miss search and an empty geometry.
LAYERS = {
    "roads": ["LINESTRING (0 0, 1 1, 2 0, 1 1.5, 1 -1)",
              "LINESTRING (0 1, 0 1, 2 1)",
              "LINESTRING (0.5 0.5, 0.5 0.500000001, 3 3)",
              "LINESTRING EMPTY"],
    "rails": ["MULTILINESTRING ((0 0.2, 2 0.2), (5 5, 6 6))",
              "POLYGON ((0 0, 3 0, 3 3, 0 0), (1 0.5, 2 0.5, 2 0.8, 1 0.5))",
              "LINESTRING (4 4, 4 4.9)"],
}


def write_source(path, epsg):
    ds = ogr.GetDriverByName("GPKG").CreateDataSource(str(path))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    for name, wkts in LAYERS.items():
        layer = ds.CreateLayer(name, srs, ogr.wkbUnknown)
        for wkt in wkts:
            f = ogr.Feature(layer.GetLayerDefn())
            f.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
            layer.CreateFeature(f)
    ds = None
    return srs.ExportToWkt()


def curves(g):
    if g.GetGeometryCount() == 0:
        yield g
    for i in range(g.GetGeometryCount()):
        yield from curves(g.GetGeometryRef(i))


def rows_of(path):
    """Every vertex pair of the source with its layer, fid, part, vertex."""
    ds = ogr.Open(str(path))
    rows, refs, names = [], [], []
    for li in range(ds.GetLayerCount()):
        layer = ds.GetLayer(li)
        names.append(layer.GetName())
        for f in layer:
            g = f.GetGeometryRef()
            if g is None or g.IsEmpty():
                continue
            for part, c in enumerate(curves(g)):
                p = c.GetPoints()
                for v in range(len(p) - 1):
                    rows.append(p[v][:2] + p[v + 1][:2])
                    refs.append((li, f.GetFID(), part, v))
    return np.array(rows), np.array(refs), names


def same(a, b):
    """Equal columns; first and second are list positions in check_file's
    and row indices in check's, where the sources say the same."""
    assert set(a) == set(b)
    for k in set(a) - {"first", "second"}:
        x, y = list(a[k]), list(b[k])
        assert len(x) == len(y), k
        for u, v in zip(x, y):
            assert u == v or (u != u and v != v), (k, u, v)


@needs_gis
@needs_ogr
@pytest.mark.parametrize("epsg, step", [(4326, "1e-7"), (3857, "0.01")])
@pytest.mark.parametrize("options", [{}, {"near": 0.3}, {"grid": "0.001"},
                                     {"rules": ["no-crossing:roads,rails",
                                                "no-self-crossing:roads"]}])
def test_rows_with_refs_give_the_records_of_the_source(tmp_path, epsg, step,
                                                       options):
    path = tmp_path / "net.gpkg"
    crs = write_source(path, epsg)
    rows, refs, names = rows_of(path)
    expected = tarvo.check_file(path, **options)
    got = tarvo.check(rows, refs=refs, layers=names, crs=crs, **options)
    assert len(expected["kind"]) > 0
    same(expected, got)
    # The default grid is the CRS's, as the reader takes it.
    if "grid" not in options:
        same(got, tarvo.check(rows, refs=refs, layers=names, grid=step,
                              **options))


def test_seg_columns_and_sources():
    r = tarvo.check([[0, 0, 2, 2], [0, 2, 2, 0], [5, 5, 6, 5]],
                    refs=[[1, 7, 0, 3], [0, -1, 2, 0], [1, 7, 1, 0]],
                    layers=["a", "b"])
    assert list(r["kind"]) == ["crossing", "free-end", "free-end", "free-end"]
    assert list(r["first"]) == [1, 0, 1, 2] and r["second"][0] == 0
    assert (r["layer1"][0], r["fid1"][0], r["part1"][0], r["vertex1"][0]) == (
        "a", -1, 2, 0)
    assert (r["layer2"][0], r["fid2"][0], r["part2"][0], r["vertex2"][0]) == (
        "b", 7, 0, 3)
    assert list(r["seg1"]) == ["(0,2),(2,0)", "(0,0),(2,2)", "(0,2),(2,0)",
                               "(5,5),(6,5)"]
    assert r["seg2"][0] == "(0,0),(2,2)" and r["seg2"][1] is None
    assert not r["same_feature"].any()
    # No CRS: the unit grid, on which floats are snapped.
    f = tarvo.check([[0.4, 0, 2, 2], [0, 2, 2, 0]], refs=[[0, 1, 0, 0]] * 2,
                    layers=["a"], crs="")
    assert f["location"][0] == "POINT (1 1)" and f["same_feature"][0]


BAD_CALLS = [
    (dict(refs=[[0, 1, 0, 0]]), TypeError, "layers="),
    (dict(layers=["a"]), TypeError, "refs"),
    (dict(refs=[[0, 1, 0]], layers=["a"]), ValueError, "shape (N, 4)"),
    (dict(refs=[[0, 1, 0, 0]] * 2, layers=["a"]), ValueError, "shape (N, 4)"),
    (dict(refs=[[0.5, 1, 0, 0]], layers=["a"]), TypeError, "integers"),
    (dict(refs=[[1, 1, 0, 0]], layers=["a"]), ValueError,
     "refs row 0: layer 1 is not an index into the 1 layers"),
    (dict(refs=[[0, 1, -1, 0]], layers=["a"]), ValueError, "part -1"),
    (dict(refs=[[0, 1, 0, 2**31]], layers=["a"]), ValueError, "vertex"),
    (dict(refs=[[0, 1, 0, 0]], layers="a"), TypeError, "layers="),
    (dict(crs="no such system"), ValueError, "crs: "),
    (dict(crs=4326), TypeError, "crs"),
]


@pytest.mark.parametrize("kwargs, error, words", BAD_CALLS)
def test_bad_refs_and_crs_are_refused(kwargs, error, words):
    with pytest.raises(error, match=re.escape(words)):
        tarvo.check([[0, 0, 1, 1]], **kwargs)
