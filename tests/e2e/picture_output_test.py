"""The SVG and HTML reports as files: the SVG is well-formed XML with one
marker per record, in report order, of the record's kind and at its place;
the HTML page embeds the same records as typed arrays (decoded here) and
loads nothing from elsewhere; large inputs get a bounded raster background
and keep every record.

    python3 picture_output_test.py CROSSLINT TESTDATA_DIR [unittest args]
"""

import base64
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
import map_fixtures  # noqa: E402

CROSSLINT = None
TESTDATA = None
SVG_NS = "{http://www.w3.org/2000/svg}"

# Crossings at rational points, a vertical and a horizontal coalescence and
# free ends of both single and double kind.
RATIONAL = """\
(0,0),(7,3)
(0,3),(5,-1)
(10,0),(10,9)
(10,4),(10,12)
(20,1),(31,1)
(24,1),(40,1)
(2,20),(3,20)
"""

NUMBER = r"-?\d+(?:\.\d+)?"


def run(*args, **kw):
    return subprocess.run([CROSSLINT] + list(args), check=True,
                          capture_output=True, **kw)


def without_times(report):
    # The three timing figures differ from run to run.
    return re.sub(rb"[0-9]+\.[0-9]+ seconds|seconds: [0-9.]+", b"T", report)


def records(path, *options):
    out = run("-q", "--format=geojsonseq", *options, path).stdout.decode()
    return [json.loads(line) for line in out.splitlines() if line]


def extent(path):
    xs, ys = [], []
    with open(path) as f:
        for line in f:
            m = re.match(r"\s*\((-?\d+),(-?\d+)\),\((-?\d+),(-?\d+)\)", line)
            if m:
                x1, y1, x2, y2 = map(int, m.groups())
                xs += [x1, x2]
                ys += [y1, y2]
    return min(xs), min(ys), max(xs), max(ys)


def canvas(point, ext):
    """The canvas's rule: the longer side of the extent 1000 units, a margin
    of 20, y upwards."""
    min_x, min_y, max_x, max_y = ext
    side = max(max_x - min_x, max_y - min_y) or 1
    s = 1000.0 / side
    return 20 + (point[0] - min_x) * s, 20 + (max_y - point[1]) * s


def markers(root):
    return [e for e in root.iter() if "data-n" in e.attrib]


def page_of(path, *options):
    """The HTML report of path: its text and its embedded data."""
    text = run("-q", "--format=html", *options, path).stdout.decode()
    return text, map_fixtures.page_data(text)


def markup_only(text):
    """The page without the contents of its scripts and style sheet."""
    return re.sub(r"(<(script|style)>).*?(</\2>)", r"\1\3", text, flags=re.S)


def check_page(test, data, expected, ext, name):
    """One record per report record, in order, of its kind, with its
    segments as written and named (name(properties, 1 or 2)), at its
    place on the canvas."""
    found = data["records"]
    test.assertEqual(len(found), len(expected))
    for e, rec in zip(found, expected):
        p = rec["properties"]
        with test.subTest(n=p["n"]):
            test.assertEqual(e["n"], p["n"])
            test.assertEqual(e["kind"], p["kind"])
            segs = ["(%d,%d),(%d,%d)" % s for s in e["segs"]]
            alone = p["seg2"] is None or p["kind"] == "duplicity"
            test.assertEqual(segs, [p["seg1"]] if alone
                             else [p["seg1"], p["seg2"]])
            test.assertEqual(e["refs"], [name(p, 1)] if alone
                             else [name(p, 1), name(p, 2)])
            g = rec["geometry"]
            test.assertEqual(e["type"], g["type"])
            points = [g["coordinates"]] if g["type"] == "Point" \
                else g["coordinates"]
            want = [canvas(q, ext) for q in points]
            test.assertEqual(len(e["points"]), len(want))
            for (x, y), (wx, wy) in zip(e["points"], want):
                test.assertAlmostEqual(x, wx, delta=0.005)
                test.assertAlmostEqual(y, wy, delta=0.005)


class MapOutput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="crosslint-picture-")
        cls.rational = os.path.join(cls.dir, "rational.txt")
        with open(cls.rational, "w") as f:
            f.write(RATIONAL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def check_markers(self, root, path):
        """One marker per record, in order, of its kind, with its fields,
        at its place."""
        expected = records(path)
        found = markers(root)
        self.assertEqual(len(found), len(expected))
        ext = extent(path)
        for e, rec in zip(found, expected):
            p = rec["properties"]
            with self.subTest(n=p["n"]):
                self.assertEqual(e.tag, SVG_NS + "path")
                self.assertEqual(e.get("data-n"), str(p["n"]))
                self.assertEqual(e.get("data-kind"), p["kind"])
                self.assertEqual(e.get("data-loc"), p["location"])
                self.assertEqual(e.get("data-a"),
                                 "%d %s" % (p["line1"], p["seg1"]))
                # A map names a duplicity's first copy alone.
                alone = p["seg2"] is None or p["kind"] == "duplicity"
                self.assertEqual(e.get("data-b"), None if alone
                                 else "%d %s" % (p["line2"], p["seg2"]))
                g = rec["geometry"]
                points = [g["coordinates"]] if g["type"] == "Point" \
                    else g["coordinates"]
                # Every subpath starts at one of the record's points: "M x y".
                starts = [tuple(map(float, m)) for m in re.findall(
                    r"M(%s) (%s)" % (NUMBER, NUMBER), e.get("d"))]
                want = [canvas(q, ext) for q in points]
                if g["type"] == "LineString":
                    ends = re.findall(r"L(%s) (%s)" % (NUMBER, NUMBER),
                                      e.get("d"))
                    starts += [tuple(map(float, m)) for m in ends]
                self.assertEqual(len(starts), len(want))
                for (x, y), (wx, wy) in zip(starts, want):
                    self.assertAlmostEqual(x, wx, delta=0.005)
                    self.assertAlmostEqual(y, wy, delta=0.005)

    def test_svg_markers_match_the_records(self):
        for name in ("SegList0.txt", "CrossingGrid.txt", None):
            path = self.rational if name is None else \
                os.path.join(TESTDATA, name)
            with self.subTest(file=os.path.basename(path)):
                out = run("-q", "--format=svg", path)  # to standard output
                root = ET.fromstring(out.stdout)
                self.assertEqual(root.tag, SVG_NS + "svg")
                self.check_markers(root, path)
                # The legend counts every kind.
                legend = [t.text for t in root.iter(SVG_NS + "text")]
                kinds = [r["properties"]["kind"] for r in records(path)]
                for kind in ("crossing", "coalescence", "duplicity",
                             "free-end"):
                    self.assertIn("%s: %d" % (kind, kinds.count(kind)),
                                  legend)
                self.assertIn(path, legend)

    def test_svg_keeps_aspect_and_extent_in_legend(self):
        root = ET.fromstring(run("-q", "--format=svg", self.rational).stdout)
        # Extent 40 by 21: the width is the canvas side plus the margins.
        _, _, width, height = map(float, root.get("viewBox").split())
        self.assertEqual(width, 1040)
        legend = [t.text for t in root.iter(SVG_NS + "text")]
        self.assertIn("7 segments, extent (0, -1) to (40, 20)", legend)
        map_height = 21 * 1000 / 40 + 40
        self.assertGreater(height, map_height)
        # The background shows every segment.
        paths = [e.get("d") for e in root.iter(SVG_NS + "path")
                 if e.get("class") == "bg"]
        self.assertEqual(sum(d.count("M") for d in paths), 7)

    def test_html_is_self_contained_with_the_same_records(self):
        for name in ("SegList0.txt", None):
            path = self.rational if name is None else \
                os.path.join(TESTDATA, name)
            with self.subTest(file=os.path.basename(path)):
                text, data = page_of(path)
                check_page(self, data, records(path), extent(path),
                                lambda p, k: p["line%d" % k])
                # The background: every segment of the input, those removed
                # from the tree apart.
                self.assertEqual(len(data["background"]) +
                                 len(data["removed"]),
                                 4 * data["numSegments"])
        # Nothing is fetched: no element with a source or a link, no CSS
        # url() but none, no request from a script.
        markup = markup_only(text)
        self.assertIsNone(re.search(r"\b(src|href)\s*=|<link|@import",
                                    markup))
        self.assertEqual(re.findall(r"https?://", markup), [])
        self.assertIsNone(re.search(r"url\((?!none|#default#VML)|"
                                    r"XMLHttpRequest|fetch\(|import\(|<link",
                                    text))
        self.assertEqual(text.count("<script>"), 3)

    def test_html_names_each_records_rule(self):
        path = os.path.join(TESTDATA, "SegList0.txt")
        rules = ["--rule=no-crossing:segments", "--rule=no-overlap:segments"]
        expected = records(path, *rules)
        text, data = page_of(path, *rules)
        check_page(self, data, expected, extent(path),
                   lambda p, k: p["line%d" % k])
        self.assertEqual([r["rule"] for r in data["records"]],
                         [r["properties"]["rule"] for r in expected])
        self.assertEqual(set(r["rule"] for r in data["records"]),
                         {"no-crossing:segments", "no-overlap:segments"})
        self.assertIn('<div id="table" class="rules">', text)
        self.assertIn("<span>rule</span></div>", text)
        # Without rules, no rule column.
        text, data = page_of(path)
        self.assertNotIn("rule", data)
        self.assertNotIn("<span>rule</span>", text)

    def test_formats_leave_the_report_alone(self):
        # The picture formats write only their file; the run's lines go to
        # standard error as with the other structured formats.
        path = os.path.join(TESTDATA, "SegList0.txt")
        text = without_times(run(path).stdout)
        for fmt in ("svg", "html"):
            out = os.path.join(self.dir, "report." + fmt)
            r = run("--format=" + fmt, "-o", out, path)
            self.assertEqual(r.stdout, b"")
            self.assertIn(b"11 records written", r.stderr)
        self.assertEqual(without_times(run(path).stdout), text)

    def test_html_says_no_singularity_only_without_records(self):
        # Records of every kind but the last the legend lists (overshoot,
        # with --near), and a network without any.
        empty = os.path.join(self.dir, "closed.txt")
        with open(empty, "w") as f:
            f.write("(0,0),(4,0)\n(4,0),(0,3)\n(0,3),(0,0)\n")
        for args, path, none in (
                (["--near=1"], os.path.join(TESTDATA, "SegList0.txt"), False),
                ([], empty, True)):
            with self.subTest(path=path):
                text = run("-q", "--format=html", *args, path).stdout.decode()
                self.assertEqual("No singularity found." in text, none)


class GisMapOutput(unittest.TestCase):
    """GeoPackages in a projected and a geographic CRS: the map is drawn in
    source units, whatever the grid, with the extent in source units and
    the segments named by layer and feature."""

    @classmethod
    def setUpClass(cls):
        reason = map_fixtures.missing_ogr2ogr()
        if reason:
            raise unittest.SkipTest(reason)
        cls.dir = tempfile.mkdtemp(prefix="crosslint-picture-")
        cls.sources = [(src, src.write(cls.dir))
                       for src in map_fixtures.SOURCES]
        reason = map_fixtures.gis_unavailable(CROSSLINT, cls.sources[0][1])
        if reason:
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise unittest.SkipTest(reason)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def maps(self, src, gpkg):
        """The SVG's root and the HTML page's text and data."""
        svg = ET.fromstring(run("-q", "--near=" + src.near, "--format=svg",
                                gpkg).stdout)
        page, data = page_of(gpkg, "--near=" + src.near)
        return svg, page, data

    def test_markers_and_segments_in_source_units(self):
        for src, gpkg in self.sources:
            ext = src.extent()
            expected = records(gpkg, "--near=" + src.near)
            svg, _, data = self.maps(src, gpkg)
            kinds = sorted(["crossing"] * 2 + ["coalescence", "duplicity"] +
                           ["free-end"] * 3 + ["undershoot", "overshoot"])
            with self.subTest(crs=src.epsg, format="svg"):
                found = markers(svg)
                self.assertEqual(len(found), len(expected))
                self.assertEqual(sorted(e.get("data-kind") for e in found),
                                 kinds)
                for e, rec in zip(found, expected):
                    p = rec["properties"]
                    self.assertEqual(e.get("data-loc"), p["location"])
                    self.assertEqual(e.get("data-a"), "%s/%d %s" % (
                        p["layer1"], p["fid1"], p["seg1"]))
                    alone = (p["seg2"] is None
                             or p["kind"] == "duplicity")
                    self.assertEqual(
                        e.get("data-b"), None if alone else
                        "%s/%d %s" % (p["layer2"], p["fid2"], p["seg2"]))
                    g = rec["geometry"]
                    points = [g["coordinates"]] if g["type"] == "Point" \
                        else g["coordinates"]
                    got = [tuple(map(float, m)) for m in re.findall(
                        r"[ML](%s) (%s)" % (NUMBER, NUMBER), e.get("d"))]
                    want = [map_fixtures.canvas_point(q, ext)
                            for q in points]
                    self.assertEqual(len(got), len(want), e.get("d"))
                    for (x, y), (wx, wy) in zip(got, want):
                        self.assertAlmostEqual(x, wx, delta=0.005)
                        self.assertAlmostEqual(y, wy, delta=0.005)
                # The background: every line in reading order (its ends
                # in either order).
                d = "".join(e.get("d") for e in svg.iter(SVG_NS + "path")
                            if e.get("class") == "bg")
                drawn = [[(float(m[0]), float(m[1])), (float(m[2]),
                                                       float(m[3]))]
                         for m in re.findall(r"M(%s) (%s)L(%s) (%s)" % (
                             (NUMBER,) * 4), d)]
                self.check_background(src, drawn)
            with self.subTest(crs=src.epsg, format="html"):
                check_page(self, data, expected, ext, lambda p, k: "%s/%d" % (
                    p["layer%d" % k], p["fid%d" % k]))
                bg = data["background"]
                canvas = data["canvas"]
                self.check_background(src, [
                    [canvas(bg[j], bg[j + 1]), canvas(bg[j + 2], bg[j + 3])]
                    for j in range(0, len(bg), 4)])

    def check_background(self, src, drawn):
        """drawn, pairs of canvas points, is every line of the source."""
        ext = src.extent()
        self.assertEqual(len(drawn), len(map_fixtures.MODEL_LINES))
        for got, line in zip(drawn, map_fixtures.MODEL_LINES):
            want = sorted(map_fixtures.canvas_point(src.point(q), ext)
                          for q in line)
            for g, w in zip(sorted(got), want):
                self.assertAlmostEqual(g[0], w[0], delta=0.01)
                self.assertAlmostEqual(g[1], w[1], delta=0.01)

    def test_extent_in_source_units(self):
        for src, gpkg in self.sources:
            with self.subTest(crs=src.epsg):
                svg, page, _ = self.maps(src, gpkg)
                text = "%d segments, extent %s" % (
                    len(map_fixtures.MODEL_LINES), src.extent_text())
                legend = [t.text for t in svg.iter(SVG_NS + "text")]
                self.assertIn(text, legend)
                self.assertIn("<p>%s</p>" % text, page)
                # The canvas keeps the extent's aspect ratio.
                _, _, width, _ = map(float, svg.get("viewBox").split())
                self.assertEqual(width, 1040)


class LargeInput(unittest.TestCase):
    """The background of more than 200,000 segments is a density raster;
    200,000 still draw as vectors."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="crosslint-picture-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def write_chains(self, num_segments, name):
        """Rows of 500 segments end to end: free ends only at row ends, and
        one crossing across the first two rows."""
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write("(5,-5),(5,15)\n")
            for k in range(num_segments - 1):
                row, i = divmod(k, 500)
                f.write("(%d,%d),(%d,%d)\n" % (i * 10, row * 10,
                                               i * 10 + 10, row * 10))
        return path

    def test_background_by_size(self):
        for num, raster in ((200000, False), (200001, True)):
            with self.subTest(segments=num):
                path = self.write_chains(num, "chains-%d.txt" % num)
                out = os.path.join(self.dir, "chains.html")
                run("-q", "--format=html", "-o", out, path)
                with open(out, encoding="utf-8") as f:
                    text = f.read()
                data = map_fixtures.page_data(text)
                found = data["records"]
                kinds = [e["kind"] for e in found]
                self.assertEqual(kinds.count("crossing"), 2)
                self.assertEqual(len(found), len(records(path)))
                if not raster:
                    self.assertNotIn("raster", data)
                    self.assertEqual(len(data["background"]), 4 * num)
                    continue
                self.assertNotIn("background", data)
                href = data["raster"]["png"]
                prefix = "data:image/png;base64,"
                self.assertTrue(href.startswith(prefix))
                png = base64.b64decode(href[len(prefix):])
                self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
                w, h, depth, colour = struct.unpack(">IIBB", png[16:26])
                # The extent is 5000 by 3995: the longer side gets 4096
                # pixels and the aspect ratio is kept.
                self.assertEqual((w, h, depth, colour), (4096, 3272, 4, 0))
                self.assertAlmostEqual(data["raster"]["width"] /
                                       data["raster"]["height"],
                                       w / h, places=6)
                # Tens of bytes a record beside the picture.
                self.assertLess(len(text) - len(png) * 4 / 3,
                                (1 << 20) + 100 * len(found))

if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    CROSSLINT = os.path.abspath(sys.argv.pop(1))
    TESTDATA = os.path.abspath(sys.argv.pop(1))
    unittest.main()
