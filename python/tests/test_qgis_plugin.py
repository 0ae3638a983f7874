"""The QGIS plugin's algorithm crosslint:checklinetopology, headless: its
layers equal crosslint's dataset output on the same file, kind by kind
(fields, geometries, CRS), for a GeoPackage, a Shapefile and a memory
layer; selections, cancellation, bad layers, qgis_process."""

import importlib
import os
import re
import shutil
import subprocess
import sys

import pytest

import tarvo


def missing():
    """Why the plugin cannot be tested here; None when it can."""
    # QGIS and Qt are not built for the sanitizers whose runtime a sanitizer
    # build preloads into the interpreter; their threads would be its
    # reports.
    if any(lib in os.environ.get("LD_PRELOAD", "")
           for lib in ("libasan", "libtsan")):
        return "QGIS is not run under a sanitizer build's preloaded runtime"
    for module, package in (("qgis.core", "QGIS's Python bindings"),
                            ("osgeo.ogr", "GDAL's Python bindings")):
        try:
            importlib.import_module(module)
        except ImportError:
            return "%s missing (%s)" % (package, module)
    try:  # the layers' CRS is handed to the check
        tarvo.check([[0, 0, 1, 1]], crs="EPSG:4326")
    except ValueError as e:
        return "tarvo without GIS formats: %s" % e
    return None


# Every test is skipped, with the reason, where QGIS cannot run them: a
# file whose tests all skip still has them collected.
MISSING = missing()
pytestmark = pytest.mark.skipif(MISSING is not None, reason=str(MISSING))
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
if MISSING is None:
    from osgeo import ogr, osr
    from qgis.core import (
        QgsApplication,
        QgsCoordinateTransform,
        QgsFeature,
        QgsGeometry,
        QgsProcessingException,
        QgsProcessingFeatureSourceDefinition,
        QgsProcessingFeedback,
        QgsProject,
        QgsVectorLayer,
    )

    ogr.UseExceptions()
CROSSLINT = os.environ.get("TARVO_CROSSLINT", "")
PLUGINS = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       os.pardir, "qgis_plugin")
ALG = "crosslint:checklinetopology"
SINKS = {"crossings": "CROSSINGS", "coalescences": "COALESCENCES",
         "duplicities": "DUPLICITIES", "free_ends": "FREE_ENDS",
         "undershoots": "UNDERSHOOTS", "overshoots": "OVERSHOOTS",
         "dangles": "DANGLES", "pseudo_nodes": "PSEUDO_NODES"}

needs_crosslint = pytest.mark.skipif(
    not os.path.exists(CROSSLINT), reason="crosslint not built (TARVO_CROSSLINT)")

# A network in degrees: crossings between and inside features, a shared
# stretch, a duplicate segment, free ends, a gap and an overshoot for the
# near-miss search, a repeated vertex, a polygon whose ring a road crosses.
ROADS = ["LINESTRING (0 0, 1 1, 2 0, 1 1.5, 1 -1)",
         "LINESTRING (0 1, 0 1, 2 1)",
         "LINESTRING (0.5 0.5, 0.5 0.500000001, 3 3)",
         "LINESTRING (4 4, 4 4.9)",
         "LINESTRING (3.5 5, 5 5)",
         "MULTILINESTRING ((6 0, 7 0), (6 0, 7 0), (6.5 -1, 6.5 0.02))"]
LAKES = ["POLYGON ((0 0, 3 0, 3 3, 0 0), (1 0.5, 2 0.5, 2 0.8, 1 0.5))",
         "MULTIPOLYGON (((10 10, 11 10, 11 11, 10 10)), "
         "((10.5 9, 10.6 12, 10.7 9, 10.5 9)))"]


@pytest.fixture(scope="session")
def qgis(tmp_path_factory):
    """QGIS with Processing and the plugin, its profile in a scratch
    directory."""
    profile = tmp_path_factory.mktemp("qgis-profile")
    os.environ["QGIS_CUSTOM_CONFIG_PATH"] = str(profile)
    app = QgsApplication([], False, str(profile))
    app.initQgis()
    sys.path.append(os.path.join(QgsApplication.pkgDataPath(), "python",
                                 "plugins"))
    sys.path.insert(0, PLUGINS)
    try:
        from processing.core.Processing import Processing
    except ImportError:
        pytest.skip("QGIS's Processing plugin missing")
    Processing.initialize()
    import crosslint
    plugin = crosslint.classFactory(None)
    plugin.initProcessing()
    import processing
    yield processing
    plugin.unload()


def write(path, driver, layers, epsg):
    ds = ogr.GetDriverByName(driver).CreateDataSource(str(path))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    for name, wkts, scale in layers:
        layer = ds.CreateLayer(name, srs, ogr.wkbUnknown
                               if driver == "GPKG" else ogr.wkbMultiLineString)
        for wkt in wkts:
            f = ogr.Feature(layer.GetLayerDefn())
            g = ogr.CreateGeometryFromWkt(wkt)
            if scale != 1:
                g = ogr.CreateGeometryFromWkt(scaled(wkt, scale))
            f.SetGeometry(g)
            layer.CreateFeature(f)
    ds = None


def scaled(wkt, factor):
    out, num = [], ""
    for ch in wkt + " ":
        if ch.isdigit() or ch in ".-":
            num += ch
            continue
        if num:
            out.append(repr(float(num) * factor))
            num = ""
        out.append(ch)
    return "".join(out).strip()


def crosslint(source, tmp_path, *args):
    """crosslint's dataset output of source: {layer name: QgsVectorLayer}."""
    out = tmp_path / ("crosslint-%d.gpkg" % len(list(tmp_path.iterdir())))
    run = subprocess.run([CROSSLINT, "-q", "-f", "gpkg", "-o", str(out), *args,
                          "--", str(source)], capture_output=True, text=True)
    if run.returncode != 0:
        pytest.skip("crosslint writes no GeoPackage here: " + run.stderr)
    ds = ogr.Open(str(out))
    names = [ds.GetLayer(i).GetName() for i in range(ds.GetLayerCount())]
    ds = None
    return {n: QgsVectorLayer("%s|layername=%s" % (out, n), n, "ogr")
            for n in names}


def run(processing, params, feedback=None):
    """The algorithm's layers: {crosslint layer name: QgsVectorLayer}."""
    params = dict(params)
    for sink in SINKS.values():
        params.setdefault(sink, "TEMPORARY_OUTPUT")
    res = processing.run(ALG, params, feedback=feedback)
    return {name: res[sink] for name, sink in SINKS.items() if sink in res}


def rows(layer):
    """The layer's features as comparable rows, the GeoPackage's own fid
    left out; geometries as exact WKT."""
    names = [f.name() for f in layer.fields() if f.name() != "fid"]
    out = []
    for f in layer.getFeatures():
        row = {n: f[n] for n in names}
        row = {n: (None if v is None or (hasattr(v, "isNull") and v.isNull())
                   else v) for n, v in row.items()}
        row["geometry"] = f.geometry().asWkt(17)
        out.append(row)
    return sorted(out, key=lambda r: r["n"])


def assert_same(got, expected):
    """Kind by kind: crosslint's fields with its values, and a rule field
    that is empty without rules; the same geometries and CRS."""
    assert set(got) == set(expected)
    assert sum(layer.featureCount() for layer in expected.values()) > 0
    for name, ref in expected.items():
        layer = got[name]
        assert layer.crs() == ref.crs(), name
        assert layer.wkbType() == ref.wkbType(), name
        ref_fields = [(f.name(), f.type()) for f in ref.fields()
                      if f.name() != "fid"]
        fields = [(f.name(), f.type()) for f in layer.fields()
                  if f.name() != "fid"]
        assert [f for f in fields if f[0] != "rule"] == ref_fields, name
        got_rows, ref_rows = rows(layer), rows(ref)
        for g in got_rows:
            assert g.pop("rule") is None
        assert got_rows == ref_rows, name


@pytest.fixture
def gpkg(tmp_path):
    path = tmp_path / "net.gpkg"
    write(path, "GPKG", [("roads", ROADS, 1), ("lakes", LAKES, 1)], 4326)
    return path


@needs_crosslint
@pytest.mark.parametrize("near", [None, "0.3"])
def test_geopackage_layers_give_crosslints_records(qgis, gpkg, tmp_path, near):
    expected = crosslint(gpkg, tmp_path, *(["--near=" + near] if near else []))
    got = run(qgis, {"INPUT": "%s|layername=roads" % gpkg,
                     "MORE_INPUTS": ["%s|layername=lakes" % gpkg],
                     "NEAR": float(near) if near else 0})
    assert_same(got, expected)
    assert got["crossings"].crs().authid() == "EPSG:4326"


@needs_crosslint
def test_shapefile_layer_on_a_projected_grid(qgis, tmp_path):
    path = tmp_path / "roads.shp"
    # Metres: the default grid is 0.01, which the 1e-6 stretch falls under.
    write(path, "ESRI Shapefile", [("roads", ROADS, 1000.0)], 3857)
    expected = crosslint(path, tmp_path, "--only=crossing,free-end,coalescence")
    got = run(qgis, {"INPUT": str(path), "KINDS": [0, 1, 3]})
    assert_same(got, expected)
    assert got["free_ends"].crs().authid() == "EPSG:3857"


@needs_crosslint
@pytest.mark.parametrize("dims", ["Z", "M", "ZM"])
def test_measured_and_3d_lines_are_checked_in_the_plane(qgis, tmp_path, dims):
    extra = {"Z": " 5", "M": " 7", "ZM": " 5 7"}[dims]
    wkts = [re.sub(r"^(\w+) ", r"\1 %s " % dims,
                   re.sub(r"(-?[\d.]+ -?[\d.]+)", r"\1" + extra, w))
            for w in ROADS]
    path = tmp_path / "pipes.gpkg"
    write(path, "GPKG", [("pipes", wkts, 1)], 4326)
    got = run(qgis, {"INPUT": str(path)})
    assert_same(got, crosslint(path, tmp_path))


@needs_crosslint
def test_memory_layer_and_a_second_layer(qgis, gpkg, tmp_path):
    source = QgsVectorLayer("%s|layername=roads" % gpkg, "roads", "ogr")
    memory = QgsVectorLayer("LineString?crs=EPSG:4326", "roads", "memory")
    # A memory layer numbers its features from 1, as the GeoPackage does.
    memory.dataProvider().addFeatures(
        [QgsFeature(f) for f in source.getFeatures()])
    assert [f.id() for f in memory.getFeatures()] == [
        f.id() for f in source.getFeatures()]
    QgsProject.instance().addMapLayer(memory)
    try:
        got = run(qgis, {"INPUT": memory.id(),
                         "MORE_INPUTS": ["%s|layername=lakes" % gpkg]})
    finally:
        QgsProject.instance().removeMapLayer(memory.id())
    assert_same(got, crosslint(gpkg, tmp_path))


@needs_crosslint
def test_rules_name_the_layers(qgis, gpkg, tmp_path):
    rules = ["no-crossing:roads,lakes", "no-self-crossing:roads",
             "no-dangle:roads:1", "no-overlap:roads"]
    expected = crosslint(gpkg, tmp_path, *["--rule=" + r for r in rules])
    got = run(qgis, {"INPUT": "%s|layername=roads" % gpkg,
                     "MORE_INPUTS": ["%s|layername=lakes" % gpkg],
                     "RULES": "\n".join(rules)})
    # crosslint's layers are its rules', the algorithm's its kinds': the
    # records are the same, numbered alike, each with its rule.
    by_n = {}
    for layer in got.values():
        for row in rows(layer):
            by_n[row["n"]] = row
    ref_rows = [row for layer in expected.values() for row in rows(layer)]
    assert len(ref_rows) == len(by_n) and len(ref_rows) > 0
    for ref in ref_rows:
        row = by_n[ref["n"]]
        assert {k: row.get(k) for k in ref} == ref
    assert {r["rule"] for r in by_n.values()} == set(rules)
    assert got["dangles"].featureCount() > 0


@needs_crosslint
@pytest.mark.parametrize("more", [False, True])
def test_selected_features_only(qgis, gpkg, tmp_path, more):
    roads = QgsVectorLayer("%s|layername=roads" % gpkg, "roads", "ogr")
    lakes = QgsVectorLayer("%s|layername=lakes" % gpkg, "lakes", "ogr")
    QgsProject.instance().addMapLayers([roads, lakes])
    try:
        roads.selectByIds([1, 3, 6])
        lakes.selectByIds([1])
        params = {"INPUT": QgsProcessingFeatureSourceDefinition(
            roads.id(), True)}
        if more:
            params.update(MORE_INPUTS=[lakes.id()], MORE_SELECTED=True)
        got = run(qgis, params)
    finally:
        QgsProject.instance().removeMapLayers([roads.id(), lakes.id()])
    # The same features as crosslint's filter takes in every layer read.
    expected = crosslint(gpkg, tmp_path, *([] if more else ["--layer=roads"]),
                         "--where=fid IN (1, 3, 6)")
    assert_same(got, expected)
    sources = {(f["layer1"], f["fid1"]) for lay in got.values()
               for f in lay.getFeatures()}
    assert sources == {("roads", 1), ("roads", 3), ("roads", 6)} | (
        {("lakes", 1)} if more else set())


def test_layers_in_another_crs_are_reprojected_to_the_first(qgis, gpkg):
    lakes = QgsVectorLayer("%s|layername=lakes" % gpkg, "lakes", "ogr")
    moved = QgsVectorLayer("MultiPolygon?crs=EPSG:3857", "lakes", "memory")
    to_metres = QgsCoordinateTransform(
        lakes.crs(), moved.crs(), QgsProject.instance().transformContext())
    features = []
    for f in lakes.getFeatures():
        g = QgsGeometry(f.geometry())
        g.transform(to_metres)
        f.setGeometry(g)
        features.append(f)
    moved.dataProvider().addFeatures(features)
    QgsProject.instance().addMapLayer(moved)
    roads = "%s|layername=roads" % gpkg
    try:
        got = run(qgis, {"INPUT": roads, "MORE_INPUTS": [moved.id()]})
    finally:
        QgsProject.instance().removeMapLayer(moved.id())
    same = run(qgis, {"INPUT": roads, "MORE_INPUTS": [lakes.source()]})
    # On the degrees' grid of 1e-7 the coordinates come back to where they
    # were: the same records, in the first layer's CRS.
    assert set(got) == set(same)
    for name in got:
        assert got[name].crs().authid() == "EPSG:4326"
        assert [r["location"] for r in rows(got[name])] == [
            r["location"] for r in rows(same[name])], name
    assert got["crossings"].featureCount() > 0


def cancelling(at):
    """A feedback that cancels the run once its progress passes at."""

    class Cancelling(QgsProcessingFeedback):
        def __init__(self):
            super().__init__()
            self.seen = []
            self.progressChanged.connect(self.tell)

        def tell(self, percent):
            self.seen.append(percent)
            if percent >= at:
                self.cancel()

    return Cancelling()


@pytest.mark.parametrize("at", [0, 50])
def test_cancelling_stops_the_run_with_no_output(qgis, tmp_path, at):
    path = tmp_path / "many.gpkg"
    # Enough features and segments for progress within reading and within
    # the check.
    lines = ["LINESTRING (%d 0, %d 10, %d 20)" % (i, i + 1, i)
             for i in range(3000)]
    write(path, "GPKG", [("lines", lines, 1)], 3857)
    out = tmp_path / "crossings.gpkg"
    feedback = cancelling(at)
    res = qgis.run(ALG, {"INPUT": str(path), "CROSSINGS": str(out),
                         "FREE_ENDS": "TEMPORARY_OUTPUT"}, feedback=feedback)
    assert feedback.isCanceled()
    assert res == {} and not out.exists()
    assert max(feedback.seen) < 100
    if at > 0:  # stopped inside the check, past reading
        assert max(feedback.seen) > 40


@pytest.fixture
def bad_layers(qgis):
    """Memory layers in the project that no algorithm takes: points and a
    table without geometries; and an empty layer of lines."""
    points = QgsVectorLayer("Point?crs=EPSG:4326", "wells", "memory")
    f = QgsFeature()
    f.setGeometry(QgsGeometry.fromWkt("POINT (1 2)"))
    points.dataProvider().addFeatures([f])
    table = QgsVectorLayer("None?field=name:string", "names", "memory")
    lines = QgsVectorLayer("LineString?crs=EPSG:4326", "lines", "memory")
    for layer in (points, table, lines):
        QgsProject.instance().addMapLayer(layer)
    yield points, table, lines
    for layer in (points, table, lines):
        QgsProject.instance().removeMapLayer(layer.id())


def expect_errors(run_algorithm, qgis, cases):
    """Each (params, words): the algorithm raises its error, naming words."""
    for params, words in cases:
        with pytest.raises(QgsProcessingException) as e:
            run_algorithm(qgis, params)
        assert words in str(e.value)


def test_bad_layers_give_the_algorithms_error(qgis, bad_layers):
    points, table, lines = bad_layers
    expect_errors(run, qgis, [
            ({"INPUT": points.id()},
             "layer wells: Point geometries; the check takes lines"),
            ({"INPUT": table.id()},
             "layer names: no geometries; the check takes lines"),
            ({"INPUT": lines.id(), "MORE_INPUTS": [points.id()]},
             "layer wells: Point geometries"),
            ({"INPUT": lines.id(), "GRID": "0"}, "grid"),
            ({"INPUT": lines.id(), "RULES": "no-such-check:lines"},
             "no-such-check")])
    # An empty layer checks to empty layers.
    got = run(qgis, {"INPUT": lines.id()})
    assert set(got) == {"crossings", "coalescences", "duplicities",
                        "free_ends"}
    assert all(layer.featureCount() == 0 for layer in got.values())


def qgis_process():
    """Debian's wrapper passes an option of QGIS's to qgis_process that it
    refuses; its binary is run instead where it is there."""
    found = shutil.which("qgis_process")
    if found and os.path.exists(found + ".bin"):
        return found + ".bin"
    return found


@needs_crosslint
@pytest.mark.skipif(qgis_process() is None, reason="no qgis_process")
def test_qgis_process_runs_the_algorithm(qgis, gpkg, tmp_path):
    config = tmp_path / "config"
    settings = config / "profiles" / "default" / "QGIS"
    settings.mkdir(parents=True)
    (settings / "QGIS3.ini").write_text("[PythonPlugins]\ncrosslint=true\n")
    env = dict(os.environ, QGIS_CUSTOM_CONFIG_PATH=str(config),
               QGIS_PLUGINPATH=os.path.abspath(PLUGINS))
    outs = {name: tmp_path / (name + ".gpkg") for name in
            ("crossings", "coalescences", "duplicities", "free_ends")}
    done = subprocess.run(
        [qgis_process(), "run", ALG, "--",
         "INPUT=%s|layername=roads" % gpkg,
         "MORE_INPUTS=%s|layername=lakes" % gpkg] +
        ["%s=%s" % (SINKS[n], p) for n, p in outs.items()],
        env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr + done.stdout
    got = {n: QgsVectorLayer(str(p), n, "ogr") for n, p in outs.items()}
    assert_same(got, crosslint(gpkg, tmp_path))
