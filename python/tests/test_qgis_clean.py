"""The QGIS plugin's algorithm crosslint:cleanlines, headless: its layer
equals crosslint's --fix of the same file (geometries exactly, attributes,
src_fid, CRS) for a GeoPackage, a Shapefile and a memory layer; selections,
cancellation, bad layers, qgis_process."""

import os
import subprocess

import pytest

import test_qgis_plugin as base

pytestmark = base.pytestmark
qgis = base.qgis  # the session's QGIS with the plugin
bad_layers = base.bad_layers
ogr = None  # the cases below name OGR's types where it is there
if base.MISSING is None:
    from osgeo import ogr, osr
    from qgis.core import (
        QgsFeature,
        QgsGeometry,
        QgsProcessingFeatureSourceDefinition,
        QgsProject,
        QgsVectorLayer,
        QgsWkbTypes,
    )

ALG = "crosslint:cleanlines"
needs_crosslint = base.needs_crosslint

# Roads in degrees: crossings inside and between features, a T, a shared
# stretch and a repeated segment for dedup, a repeated vertex, a line the
# grid of 1e-7 collapses, a multi-line.
ROADS = [("LINESTRING (0 0, 1 1, 2 0, 1 1.5, 1 -1)", "a", 2),
         ("LINESTRING (0 1, 0 1, 2 1)", "b", 1),
         ("LINESTRING (0.5 0.5, 3 3)", "c", 4),
         ("LINESTRING (2 2, 2 4)", "d", 1),
         ("LINESTRING (5 5, 5 5.00000001)", "e", 1),
         ("LINESTRING (1 3, 3 3)", "f", 2)]
MULTI = ROADS[:4] + [("MULTILINESTRING ((6 0, 7 0), (6 0, 7 0), "
                      "(6.5 -1, 6.5 0.02))", "g", 3)]
# Lakes: a ring a second polygon crosses, a hole, a ring the grid collapses.
LAKES = [("POLYGON ((0 0, 3 0, 3 3, 0 0), (1 0.5, 2 0.5, 2 0.8, 1 0.5))",
          "h", 0),
         ("MULTIPOLYGON (((2 -1, 4 -1, 4 1, 2 -1)))", "i", 0),
         ("POLYGON ((9 9, 9.00000001 9, 9 9.00000001, 9 9))", "j", 0)]
# Free ends for snap: one stopping 0.3 short of a line, one running 0.2
# past a crossing, one 0.8 away that a distance of 0.5 leaves.
GAPS = [("LINESTRING (0 0, 2 0)", "k", 1),
        ("LINESTRING (1 0.3, 1 2)", "l", 1),
        ("LINESTRING (3 -0.2, 3 2)", "m", 1),
        ("LINESTRING (2.5 0, 4 0)", "n", 1),
        ("LINESTRING (0 2.8, 2 2.8)", "o", 1)]


def write(path, driver, name, geom_type, rows, epsg, scale=1):
    """A layer of rows (WKT, name, lanes) with fields name and lanes."""
    ds = ogr.GetDriverByName(driver).CreateDataSource(str(path))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    layer = ds.CreateLayer(name, srs, geom_type)
    layer.CreateField(ogr.FieldDefn("name", ogr.OFTString))
    layer.CreateField(ogr.FieldDefn("lanes", ogr.OFTInteger))
    for wkt, label, lanes in rows:
        f = ogr.Feature(layer.GetLayerDefn())
        f.SetGeometry(ogr.CreateGeometryFromWkt(
            base.scaled(wkt, scale) if scale != 1 else wkt))
        f.SetField("name", label)
        f.SetField("lanes", lanes)
        layer.CreateFeature(f)
    ds = None
    return path


def crosslint(source, tmp_path, steps, *args):
    """crosslint's fix of source as a GeoPackage: its one layer."""
    out = tmp_path / ("fixed-%d.gpkg" % len(list(tmp_path.iterdir())))
    run = subprocess.run([base.CROSSLINT, "-q", "--fix=" + steps, "-f", "gpkg",
                          "-o", str(out), *args, "--", str(source)],
                         capture_output=True, text=True)
    if run.returncode != 0:
        pytest.skip("crosslint writes no GeoPackage here: " + run.stderr)
    ds = ogr.Open(str(out))
    name = ds.GetLayer(0).GetName()
    ds = None
    return QgsVectorLayer("%s|layername=%s" % (out, name), name, "ogr")


def clean(processing, params, feedback=None):
    params = dict(params)
    params.setdefault("OUTPUT", "TEMPORARY_OUTPUT")
    return processing.run(ALG, params, feedback=feedback)


def rows(layer):
    """The features as comparable rows, a GeoPackage's own fid left out;
    geometries as exact WKT, of multi type: a Shapefile's lines are multi
    lines in QGIS, lines in OGR."""
    names = [f.name() for f in layer.fields() if f.name() != "fid"]
    out = []
    for f in layer.getFeatures():
        g = QgsGeometry(f.geometry())
        g.convertToMultiType()
        out.append(([f[n] for n in names], g.asWkt(17)))
    return names, out


def assert_same(got, ref, same_type=True):
    assert got.crs() == ref.crs()
    if same_type:
        assert got.wkbType() == ref.wkbType()
    names, got_rows = rows(got)
    ref_names, ref_rows = rows(ref)
    assert names == ref_names == ["name", "lanes", "src_fid"]
    assert got_rows == ref_rows and ref_rows


# Source, steps and the parameters that ask for them.
NODE_DEDUP = ("node,dedup", {})
ALL = ("node,dedup,break", {"BREAK": True})
CASES = [
    ("roads.gpkg", "GPKG", ogr and ogr.wkbLineString, ROADS, 4326, 1,
     NODE_DEDUP),
    ("roads.gpkg", "GPKG", ogr and ogr.wkbMultiLineString, MULTI, 4326, 1,
     ALL),
    ("roads.gpkg", "GPKG", ogr and ogr.wkbLineString, MULTI[:4], 4326, 1,
     ("dedup", {"NODE": False})),
    ("lakes.gpkg", "GPKG", ogr and ogr.wkbMultiPolygon, LAKES, 4326, 1,
     ("node", {"DEDUP": False})),
    # Of any type, which QGIS reads as its first feature's: multi-lines.
    ("roads.gpkg", "GPKG", ogr and ogr.wkbUnknown, MULTI, 4326, 1,
     NODE_DEDUP),
    # Metres: the projected grid of 0.01.
    ("roads.shp", "ESRI Shapefile", ogr and ogr.wkbLineString, MULTI, 3857,
     1000.0, ALL),
    ("gaps.gpkg", "GPKG", ogr and ogr.wkbLineString, GAPS, 4326, 1,
     ("snap=0.5,node,dedup", {"SNAP": 0.5})),
]


@needs_crosslint
@pytest.mark.parametrize("name, driver, geom_type, data, epsg, scale, steps",
                         CASES)
def test_file_layers_give_crosslints_fix(qgis, tmp_path, name, driver,
                                         geom_type, data, epsg, scale, steps):
    path = write(tmp_path / name, driver, name.split(".")[0], geom_type, data,
                 epsg, scale)
    source = str(path) if driver != "GPKG" else "%s|layername=%s" % (
        path, name.split(".")[0])
    got = clean(qgis, dict(steps[1], INPUT=source))["OUTPUT"]
    assert_same(got, crosslint(path, tmp_path, steps[0]),
                same_type=driver == "GPKG" and geom_type != ogr.wkbUnknown)
    assert got.crs().authid() == "EPSG:%d" % epsg


@needs_crosslint
def test_memory_layer(qgis, tmp_path):
    path = write(tmp_path / "roads.gpkg", "GPKG", "roads", ogr.wkbLineString,
                 ROADS, 4326)
    memory = QgsVectorLayer("LineString?crs=EPSG:4326&field=name:string"
                            "&field=lanes:integer", "roads", "memory")
    source = QgsVectorLayer(str(path), "roads", "ogr")
    features = []
    for f in source.getFeatures():
        m = QgsFeature(memory.fields())
        m.setAttributes([f["name"], f["lanes"]])
        m.setGeometry(f.geometry())
        features.append(m)
    memory.dataProvider().addFeatures(features)
    # A memory layer numbers its features from 1, as the GeoPackage does.
    assert [f.id() for f in memory.getFeatures()] == list(range(1, 7))
    QgsProject.instance().addMapLayer(memory)
    try:
        got = clean(qgis, {"INPUT": memory.id(), "BREAK": True})["OUTPUT"]
    finally:
        QgsProject.instance().removeMapLayer(memory.id())
    assert_same(got, crosslint(path, tmp_path, "node,dedup,break"))


@needs_crosslint
def test_selected_features_only(qgis, tmp_path):
    path = write(tmp_path / "roads.gpkg", "GPKG", "roads", ogr.wkbLineString,
                 ROADS, 4326)
    roads = QgsVectorLayer(str(path), "roads", "ogr")
    QgsProject.instance().addMapLayer(roads)
    try:
        roads.selectByIds([1, 3, 4])
        got = clean(qgis, {"INPUT": QgsProcessingFeatureSourceDefinition(
            roads.id(), True)})["OUTPUT"]
    finally:
        QgsProject.instance().removeMapLayer(roads.id())
    assert_same(got, crosslint(path, tmp_path, "node,dedup",
                               "--where=fid IN (1, 3, 4)"))
    assert [f["src_fid"] for f in got.getFeatures()] == [1, 3, 4]


@pytest.mark.parametrize("at", [0, 50])
def test_cancelling_stops_the_run_with_no_output(qgis, tmp_path, at):
    lines = [("LINESTRING (%d 0, %d 10, %d 20)" % (i, i + 1, i), "x", 1)
             for i in range(3000)]
    path = write(tmp_path / "many.gpkg", "GPKG", "lines", ogr.wkbLineString,
                 lines, 3857)
    out = tmp_path / "cleaned.gpkg"
    feedback = base.cancelling(at)
    res = qgis.run(ALG, {"INPUT": str(path), "OUTPUT": str(out)},
                   feedback=feedback)
    assert feedback.isCanceled()
    assert res == {} and not out.exists()
    assert max(feedback.seen) < 100
    if at > 0:  # stopped inside the fix, past reading
        assert max(feedback.seen) > 40


def test_bad_layers_and_steps_give_the_algorithms_error(qgis, bad_layers):
    points, table, lines = bad_layers
    base.expect_errors(clean, qgis, [
            ({"INPUT": points.id()},
             "layer wells: Point geometries; the cleaning takes lines"),
            ({"INPUT": table.id()},
             "layer names: no geometries; the cleaning takes lines"),
            ({"INPUT": lines.id(), "NODE": False, "DEDUP": False},
             "no step chosen"),
            ({"INPUT": lines.id(), "GRID": "0"}, "grid")])
    # An empty layer cleans to an empty layer.
    got = clean(qgis, {"INPUT": lines.id()})["OUTPUT"]
    assert got.featureCount() == 0
    assert got.wkbType() == QgsWkbTypes.LineString


@needs_crosslint
@pytest.mark.skipif(base.qgis_process() is None, reason="no qgis_process")
def test_qgis_process_runs_the_algorithm(qgis, tmp_path):
    path = write(tmp_path / "roads.gpkg", "GPKG", "roads", ogr.wkbLineString,
                 ROADS, 4326)
    config = tmp_path / "config"
    settings = config / "profiles" / "default" / "QGIS"
    settings.mkdir(parents=True)
    (settings / "QGIS3.ini").write_text("[PythonPlugins]\ncrosslint=true\n")
    env = dict(os.environ, QGIS_CUSTOM_CONFIG_PATH=str(config),
               QGIS_PLUGINPATH=os.path.abspath(base.PLUGINS))
    out = tmp_path / "cleaned.gpkg"
    done = subprocess.run(
        [base.qgis_process(), "run", ALG, "--", "INPUT=%s" % path,
         "BREAK=true", "OUTPUT=%s" % out],
        env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr + done.stdout
    assert_same(QgsVectorLayer(str(out), "cleaned", "ogr"),
                crosslint(path, tmp_path, "node,dedup,break"))


def test_a_cleaned_layer_checks_clean(qgis, tmp_path):
    """Clean lines then Check line topology, as a model chains them: the
    node and dedup steps leave no crossing, shared stretch or repeat."""
    path = write(tmp_path / "roads.gpkg", "GPKG", "roads",
                 ogr.wkbMultiLineString, MULTI, 4326)
    cleaned = clean(qgis, {"INPUT": str(path)})["OUTPUT"]
    QgsProject.instance().addMapLayer(cleaned)
    try:
        before, after = [base.run(qgis, {"INPUT": source, "KINDS": [0, 1, 2]})
                         for source in (str(path), cleaned.id())]
    finally:
        QgsProject.instance().removeMapLayer(cleaned.id())
    assert sum(layer.featureCount() for layer in before.values()) > 0
    assert sum(layer.featureCount() for layer in after.values()) == 0
