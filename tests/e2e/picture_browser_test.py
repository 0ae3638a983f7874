"""The HTML and SVG reports in a real headless Chromium: the page loads
without script errors, the map shows the segments, every kind's marker is
drawn at the place of its record, the table filters by kind, a chosen row
centres the map on its record and draws its segments, the map pans and
zooms, many records group into counted cells; for segment text and for
GeoPackages in a projected and a geographic CRS. The page's canvas is asked
through its hook, window.crosslintReport.

    python3 picture_browser_test.py CROSSLINT [unittest arguments]

Exits with status 77 (skipped) where no Chromium is installed.
"""

import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
import headless  # noqa: E402
import map_fixtures  # noqa: E402

CROSSLINT = None

# A square with both diagonals (a crossing at its centre), a piece laid over
# its base (a coalescence), its top entered twice (a duplicity) and a spur
# with a free end: one record of each kind.
FIXTURE = """\
(0,0),(100,0)
(100,0),(100,100)
(100,100),(0,100)
(0,100),(0,0)
(0,0),(100,100)
(100,0),(0,100)
(0,0),(60,0)
(0,100),(100,100)
(100,100),(160,130)
"""
EXTENT = (0, 0, 160, 130)

# Where each record's marker shows: the crossing's point, the middles of the
# shared stretch and of the duplicate, the free end.
EXPECTED = [
    (1, "crossing", (50, 50)),
    (2, "coalescence", (30, 0)),
    (3, "duplicity", (50, 100)),
    (4, "free-end", (160, 130)),
]
COLOURS = {
    "crossing": (0xd7, 0x19, 0x1c),
    "coalescence": (0xf2, 0x8e, 0x00),
    "duplicity": (0x7b, 0x32, 0x94),
    "free-end": (0x1f, 0x5f, 0xd1),
    "undershoot": (0x1a, 0x96, 0x41),
    "overshoot": (0x1a, 0x96, 0x41),
}
# The segments of records 2 and 4, as the fixture's lines.
SEGMENTS_OF = {
    2: [((0, 0), (60, 0)), ((0, 0), (100, 0))],
    4: [((100, 100), (160, 130))],
}
# A point of the square's east side that no marker covers.
BACKGROUND_POINT = (100, 60)


def canvas_point(x, y):
    """The map canvas's rule: the longer side of the extent 1000 units, a
    margin of 20, y upwards."""
    min_x, min_y, max_x, max_y = EXTENT
    scale = 1000.0 / max(max_x - min_x, max_y - min_y)
    return 20 + (x - min_x) * scale, 20 + (max_y - y) * scale


def fitted(rect, view_box, ux, uy):
    """The pixel of canvas point (ux, uy) in a map of that box and view box,
    fitted into the box with the aspect ratio kept."""
    left, top, width, height = rect
    vx, vy, vw, vh = view_box
    s = min(width / vw, height / vh)
    return (left + (width - vw * s) / 2 + (ux - vx) * s,
            top + (height - vh * s) / 2 + (uy - vy) * s)


def close_to(rgb, colour, tolerance=60):
    return math.dist(rgb, colour) <= tolerance


def grey(rgb):
    """A thin grey line's pixel, however it is smoothed."""
    return max(rgb) - min(rgb) <= 8 and max(rgb) <= 235


def colour_near(image, x, y, colour, radius=2):
    """Whether a pixel within radius of (x, y) shows colour: an (r, g, b)
    within a tolerance, or a predicate of the pixel."""
    test = colour if callable(colour) else lambda rgb: close_to(rgb, colour)
    xi, yi = int(round(x)), int(round(y))
    for py in range(yi - radius, yi + radius + 1):
        for px in range(xi - radius, xi + radius + 1):
            if 0 <= px < image.width and 0 <= py < image.height and \
                    test(image.pixel(px, py)):
                return True
    return False


HALO = (0xff, 0xe6, 0x00)  # around the selected record's segments


def dark(rgb):
    return max(rgb) <= 90


class MapPage:
    """What both reports' tests ask of the page in the browser."""

    def js(self, script, *args):
        return self.browser.js(script, *args)

    def map_rect(self):
        return self.js("var r = document.getElementById('map')"
                       ".getBoundingClientRect();"
                       "return [r.left, r.top, r.width, r.height];")

    def view_box(self):
        """The canvas box in view, as a view box."""
        return self.js("return window.crosslintReport.view();")

    def pixel_of(self, n):
        return self.js("return window.crosslintReport.pixelOf(arguments[0]);",
                       n)

    def drawn(self, kind=None):
        """The items of the last drawing, markers or cells."""
        return [d for d in self.js(
            "return window.crosslintReport.drawnItems();")
            if kind is None or d["type"] == kind]

    def check_segments_drawn(self, segments, to_page, centre):
        """Each segment (two canvas points) shows the selection's halo along
        it, away from the marker at centre."""
        image = self.browser.screenshot()
        left, top, width, height = self.map_rect()
        # The zoom buttons cover the map's corner.
        cl, ct, cr, cb = self.js(
            "var r = document.getElementById('controls')"
            ".getBoundingClientRect();"
            "return [r.left - 8, r.top - 8, r.right + 8, r.bottom + 8];")
        for a, b in segments:
            pa, pb = to_page(*a), to_page(*b)
            samples = [(pa[0] + (pb[0] - pa[0]) * t / 20.0,
                        pa[1] + (pb[1] - pa[1]) * t / 20.0)
                       for t in range(1, 20)]
            samples = [p for p in samples
                       if math.dist(p, centre) > 30 and
                       left + 8 < p[0] < left + width - 8 and
                       top + 8 < p[1] < top + height - 8 and
                       not (cl < p[0] < cr and ct < p[1] < cb)]
            self.assertTrue(samples, "segment %s %s not in view" % (a, b))
            for x, y in samples:
                self.assertTrue(colour_near(
                    image, x, y, lambda rgb: close_to(rgb, HALO, 40),
                    radius=6), "segment %s %s not at %.1f, %.1f" % (
                        a, b, x, y))


class Report(MapPage, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="crosslint-picture-")
        source = os.path.join(cls.dir, "kinds.txt")
        with open(source, "w") as f:
            f.write(FIXTURE)
        cls.html = os.path.join(cls.dir, "kinds.html")
        cls.svg = os.path.join(cls.dir, "kinds.svg")
        for fmt, out in (("html", cls.html), ("svg", cls.svg)):
            subprocess.run([CROSSLINT, "-q", "--format=" + fmt, "-o", out,
                            source], check=True)
        cls.browser = headless.Browser(1400, 900)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.browser.console()  # forget what earlier tests left
        self.browser.open(self.html)
        self.assertEqual(self.errors(), [])

    def errors(self):
        return [e for e in self.browser.console() if e["level"] == "SEVERE"]

    def page_point(self, x, y, view_box=None):
        """The pixel of input point (x, y) in the map with that view box,
        fitted into the map's box with the aspect ratio kept."""
        return fitted(self.map_rect(), view_box or self.view_box(),
                      *canvas_point(x, y))

    def marker_centre(self, n):
        return self.pixel_of(n)

    def rows(self):
        return [tuple(r) for r in self.js("return Array.from(document.querySelectorAll("
                       "'#rows .row')).map(function (r) { return "
                       "[Number(r.getAttribute('data-row')), "
                       "r.getAttribute('data-row-kind')]; });")]

    def test_page_shows_map_legend_and_table(self):
        self.assertEqual(sorted(d["n"] for d in self.drawn("marker")),
                         [1, 2, 3, 4])
        self.assertEqual(self.rows(), [(n, k) for n, k, _ in EXPECTED])
        counts = self.js("return Array.from(document.querySelectorAll("
                         "'#kinds label')).map(function (l) { return "
                         "l.textContent.trim(); });")
        self.assertEqual(counts, ["crossing 1", "coalescence 1",
                                  "duplicity 1", "free-end 1"])
        # Not blank: the background's grey and many painted pixels.
        image = self.browser.screenshot()
        left, top, width, height = [int(v) for v in self.map_rect()]
        painted = sum(1 for y in range(top, top + height, 2)
                      for x in range(left, left + width, 2)
                      if image.pixel(x, y) != (255, 255, 255))
        self.assertGreater(painted, 500)
        self.assertTrue(colour_near(image, *self.page_point(*BACKGROUND_POINT),
                                    grey))

    def test_each_kind_at_its_place(self):
        image = self.browser.screenshot()
        for n, kind, point in EXPECTED:
            with self.subTest(kind=kind):
                x, y = self.page_point(*point)
                self.assertTrue(colour_near(image, x, y, COLOURS[kind]),
                                "%s not at %.1f, %.1f" % (kind, x, y))
                mx, my = self.marker_centre(n)
                self.assertAlmostEqual(mx, x, delta=1.5)
                self.assertAlmostEqual(my, y, delta=1.5)

    def test_svg_each_kind_at_its_place(self):
        # The SVG file alone: one canvas unit is one pixel from the corner.
        self.browser.open(self.svg)
        self.assertEqual(self.errors(), [])
        image = self.browser.screenshot()
        for _, kind, point in EXPECTED:
            with self.subTest(kind=kind):
                self.assertTrue(colour_near(image, *canvas_point(*point),
                                            COLOURS[kind]), kind)
        self.assertTrue(colour_near(image, *canvas_point(*BACKGROUND_POINT),
                                    grey))

    def test_filter_by_kind(self):
        for keep in ("duplicity", "free-end"):
            with self.subTest(keep=keep):
                self.browser.open(self.html)
                self.js("var keep = arguments[0];"
                        "document.querySelectorAll('#kinds input').forEach("
                        "function (b) { if (b.getAttribute('data-kind') !== "
                        "keep) b.click(); });", keep)
                self.assertEqual(self.rows(),
                                 [(n, k) for n, k, _ in EXPECTED if k == keep])
                image = self.browser.screenshot()
                for _, kind, point in EXPECTED:
                    shown = colour_near(image, *self.page_point(*point),
                                        COLOURS[kind])
                    self.assertEqual(shown, kind == keep, kind)
        # Checking a kind again brings its rows back.
        self.js("document.querySelector('#kinds input[data-kind=crossing]')"
                ".click();")
        self.assertEqual([n for n, _ in self.rows()], [1, 4])
        self.assertEqual(self.errors(), [])

    def test_row_click_centres_and_highlights(self):
        before = self.view_box()
        left, top, width, height = self.map_rect()
        for n, kind, _ in (EXPECTED[3], EXPECTED[1]):
            with self.subTest(kind=kind):
                self.browser.driver.find_element(
                    "css selector", '#rows .row[data-row="%d"]' % n).click()
                self.assertNotEqual(self.view_box(), before)
                mx, my = self.marker_centre(n)
                self.assertAlmostEqual(mx, left + width / 2, delta=2)
                self.assertAlmostEqual(my, top + height / 2, delta=2)
                self.assertEqual(self.js(
                    "return window.crosslintReport.selected();"), n)
                self.assertEqual(self.js(
                    "return Array.from(document.querySelectorAll("
                    "'#rows .sel')).map(function (e) { return "
                    "e.getAttribute('data-row'); });"), [str(n)])
                image = self.browser.screenshot()
                self.assertTrue(colour_near(image, left + width / 2,
                                            top + height / 2, COLOURS[kind]))
                # The record's own segments, highlighted.
                view = self.view_box()
                self.check_segments_drawn(
                    [[canvas_point(*p) for p in line] for line in
                     SEGMENTS_OF[n]],
                    lambda ux, uy: fitted(self.map_rect(), view, ux, uy),
                    (mx, my))
        self.assertEqual(self.errors(), [])

    def test_pan_and_zoom(self):
        from selenium.webdriver.common.action_chains import ActionChains

        home = self.view_box()
        # The buttons zoom about the centre and back home.
        self.browser.driver.find_element("id", "zoom-in").click()
        vx, vy, vw, vh = self.view_box()
        self.assertAlmostEqual(vw, home[2] / 2, places=3)
        # The map keeps whole pixels: the centre stays within one or two.
        pixel = 1.5 * vw / self.map_rect()[2]
        self.assertAlmostEqual(vx + vw / 2, home[0] + home[2] / 2,
                               delta=pixel)
        self.assertAlmostEqual(vy + vh / 2, home[1] + home[3] / 2,
                               delta=pixel)
        self.browser.driver.find_element("id", "zoom-home").click()
        for got, want in zip(self.view_box(), home):
            self.assertAlmostEqual(got, want, places=6)

        # The wheel zooms about the pointer: the crossing under it stays.
        x, y = self.marker_centre(1)
        self.js("document.getElementById('map').dispatchEvent(new WheelEvent("
                "'wheel', {deltaY: -300, clientX: arguments[0], "
                "clientY: arguments[1], bubbles: true, cancelable: true}));",
                x, y)
        # The map gathers wheel events for a moment before it zooms.
        for _ in range(50):
            if self.view_box()[2] < home[2] * 0.9:
                break
            time.sleep(0.02)
        self.assertLess(self.view_box()[2], home[2] * 0.9)
        mx, my = self.marker_centre(1)
        self.assertAlmostEqual(mx, x, delta=2)
        self.assertAlmostEqual(my, y, delta=2)

        # Dragging moves the map with the pointer.
        fx, fy = self.marker_centre(4)
        # From the map's centre, where no control lies. The map follows the
        # pointer from the move that starts the drag on, at the next frame.
        ActionChains(self.browser.driver) \
            .move_to_element(self.browser.driver.find_element("id", "map")) \
            .click_and_hold().move_by_offset(-4, 0).pause(0.1) \
            .move_by_offset(-120, 60).pause(0.1).release().perform()
        mx, my = self.marker_centre(4)
        self.assertAlmostEqual(mx, fx - 120, delta=1.5)
        self.assertAlmostEqual(my, fy + 60, delta=1.5)
        self.assertEqual(self.errors(), [])


    def test_click_on_a_marker_selects_its_record(self):
        from selenium.webdriver.common.action_chains import ActionChains

        x, y = self.marker_centre(4)
        left, top, width, height = self.map_rect()
        # Hovering names the record; a click selects it.
        ActionChains(self.browser.driver).move_to_element_with_offset(
            self.browser.driver.find_element("id", "map"),
            int(round(x - left - width / 2)),
            int(round(y - top - height / 2))).perform()
        self.assertEqual(self.js(
            "var t = document.getElementById('tip');"
            "return t.hidden ? null : t.textContent;"), "#4 free-end")
        ActionChains(self.browser.driver).click().perform()
        self.assertEqual(self.js("return window.crosslintReport.selected();"),
                         4)
        self.assertEqual(self.js(
            "return Array.from(document.querySelectorAll('#rows .sel'))"
            ".map(function (e) { return e.getAttribute('data-row'); });"),
            ["4"])
        # Beside a marker nothing is chosen: the selection stays.
        bx, by = self.page_point(*BACKGROUND_POINT)
        ActionChains(self.browser.driver).move_to_element_with_offset(
            self.browser.driver.find_element("id", "map"),
            int(round(bx - left - width / 2)),
            int(round(by - top - height / 2))).click().perform()
        self.assertEqual(self.js("return window.crosslintReport.selected();"),
                         4)

    def test_keyboard_steps_through_the_records(self):
        from selenium.webdriver.common.action_chains import ActionChains

        def press(key):
            ActionChains(self.browser.driver).send_keys(key).perform()
            return self.js("return window.crosslintReport.selected();")

        self.js("document.activeElement.blur();")
        home = self.view_box()
        self.assertEqual([press(k) for k in "nnnpnn"], [1, 2, 3, 2, 3, 4])
        self.assertEqual(press("n"), 4)  # the last stays
        # Stepping keeps the zoom; Enter zooms in on the record.
        self.assertAlmostEqual(self.view_box()[2], home[2], places=6)
        press("\ue007")
        self.assertLess(self.view_box()[2], home[2] / 2)
        left, top, width, height = self.map_rect()
        mx, my = self.marker_centre(4)
        self.assertAlmostEqual(mx, left + width / 2, delta=2)
        self.assertAlmostEqual(my, top + height / 2, delta=2)
        self.assertEqual(self.errors(), [])

    def test_table_header_keeps_its_height_under_a_long_legend(self):
        # A source name of many lines and the near misses' kinds.
        name = os.path.join(self.dir, "a-long-name-" * 18 + ".txt")
        shutil.copy(os.path.join(self.dir, "kinds.txt"), name)
        out = os.path.join(self.dir, "long.html")
        subprocess.run([CROSSLINT, "-q", "--near=5", "--format=html", "-o",
                        out, name], check=True)
        self.addCleanup(self.browser.driver.set_window_size, 1400, 900)
        for height in (900, 500):
            with self.subTest(height=height):
                self.browser.driver.set_window_size(1400, height)
                self.browser.open(out)
                head, first = self.js(
                    "function cells(e) { return Array.from(e.children).map("
                    "function (c) { var r = c.getBoundingClientRect(); "
                    "return [r.left, r.width, r.height]; }); }"
                    "return [cells(document.querySelector('.row.head')),"
                    "cells(document.querySelector('#rows .row'))];")
                self.assertEqual(len(head), 4)
                for h, r in zip(head, first):
                    self.assertGreaterEqual(h[2], 17)  # a line of text
                    self.assertAlmostEqual(h[0], r[0], delta=0.5)
                    self.assertAlmostEqual(h[1], r[1], delta=0.5)
                self.assertEqual(self.js(
                    "return document.querySelector('.row.head')"
                    ".getBoundingClientRect().height;"), 24)
        self.assertEqual(self.errors(), [])


class GisReport(MapPage, unittest.TestCase):
    """The reports of GeoPackages in EPSG:32633 and EPSG:4326 (source units
    far from the grid's): every kind's marker where its place in source
    units puts it, and a row click centres on it."""

    @classmethod
    def setUpClass(cls):
        reason = map_fixtures.missing_ogr2ogr()
        if reason:
            raise unittest.SkipTest(reason)
        cls.dir = tempfile.mkdtemp(prefix="crosslint-picture-")
        cls.reports = []
        try:
            for src in map_fixtures.SOURCES:
                gpkg = src.write(cls.dir)
                reason = map_fixtures.gis_unavailable(CROSSLINT, gpkg)
                if reason:
                    raise unittest.SkipTest(reason)
                outs = {}
                for fmt in ("html", "svg"):
                    outs[fmt] = os.path.join(cls.dir, src.name + "." + fmt)
                    subprocess.run([CROSSLINT, "-q", "--near=" + src.near,
                                    "--format=" + fmt, "-o", outs[fmt], gpkg],
                                   check=True)
                cls.reports.append((src, outs))
            cls.browser = headless.Browser(1400, 900)
        except BaseException:
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def open(self, path):
        self.browser.console()
        self.browser.open(path)
        self.assertEqual(self.errors(), [])

    def errors(self):
        return [e for e in self.browser.console() if e["level"] == "SEVERE"]

    def markers(self, kind):
        """The number and the centre on the page of each marker of kind."""
        if self.js("return !!window.crosslintReport;"):
            return [[d["n"], d["x"], d["y"]] for d in self.drawn("marker")
                    if d["kind"] == kind]
        return self.js(
            "return Array.from(document.querySelectorAll("
            "'[data-kind=\"' + arguments[0] + '\"][data-n]')).map("
            "function (m) { var r = m.getBoundingClientRect(); return "
            "[Number(m.getAttribute('data-n')), r.left + r.width / 2, "
            "r.top + r.height / 2]; });", kind)

    def marker_at(self, kind, x, y):
        """The number of the marker of kind centred at pixel (x, y)."""
        found = self.markers(kind)
        self.assertTrue(found, kind)
        n, mx, my = min(found, key=lambda m: math.hypot(m[1] - x, m[2] - y))
        self.assertAlmostEqual(mx, x, delta=1.5, msg=kind)
        self.assertAlmostEqual(my, y, delta=1.5, msg=kind)
        return n

    def kind_places(self, src, to_page):
        """Each kind with its expected pixel and table fids."""
        ext = src.extent()
        for kind, model, fids in map_fixtures.KIND_MARKERS:
            ux, uy = map_fixtures.canvas_point(src.point(model), ext)
            yield kind, to_page(ux, uy), fids

    def test_each_kind_at_its_place(self):
        for src, outs in self.reports:
            self.open(outs["html"])
            rect, view_box = self.map_rect(), self.view_box()
            image = self.browser.screenshot()
            for kind, (x, y), _ in self.kind_places(
                    src, lambda ux, uy: fitted(rect, view_box, ux, uy)):
                with self.subTest(crs=src.epsg, kind=kind):
                    self.marker_at(kind, x, y)
                    self.assertTrue(colour_near(image, x, y, COLOURS[kind]),
                                    "%s not at %.1f, %.1f" % (kind, x, y))

    def test_row_click_centres_on_the_record(self):
        for src, outs in self.reports:
            self.open(outs["html"])
            rect, home = self.map_rect(), self.view_box()
            left, top, width, height = rect
            places = list(self.kind_places(
                src, lambda ux, uy: fitted(rect, home, ux, uy)))
            numbers = [self.marker_at(kind, x, y)
                       for kind, (x, y), _ in places]
            for n, (kind, _, fids) in zip(numbers, places):
                with self.subTest(crs=src.epsg, kind=kind):
                    self.js("document.getElementById('zoom-home').click();")
                    row = self.browser.driver.find_element(
                        "css selector", '#rows .row[data-row="%d"]' % n)
                    # The table names the segments by layer/fid.
                    segs = [e.text for e in row.find_elements(
                        "css selector", ".c-seg span")]
                    self.assertEqual([s.split(" ")[0] for s in segs],
                                     ["%s/%d" % (map_fixtures.LAYER, f)
                                      for f in fids])
                    # A point's location in source units.
                    model = [m for k, m, _ in map_fixtures.KIND_MARKERS
                             if k == kind][0]
                    loc = row.find_element("css selector", ".c-loc").text
                    if kind in ("crossing", "free-end"):
                        got = re.fullmatch(r"POINT \((\S+) (\S+)\)", loc)
                        self.assertTrue(got, loc)
                        for g, w in zip(got.groups(), src.point(model)):
                            self.assertAlmostEqual(float(g), w,
                                                   delta=float(src.unit) / 1e4)
                    row.click()
                    self.assertNotEqual(self.view_box(), home)
                    _, mx, my = [m for m in self.markers(kind) if m[0] == n][0]
                    self.assertAlmostEqual(mx, left + width / 2, delta=2)
                    self.assertAlmostEqual(my, top + height / 2, delta=2)
                    image = self.browser.screenshot()
                    self.assertTrue(colour_near(image, left + width / 2,
                                                top + height / 2,
                                                COLOURS[kind], radius=4))
                    # Its segments, highlighted where they are.
                    view, ext = self.view_box(), src.extent()
                    self.check_segments_drawn(
                        [[map_fixtures.canvas_point(src.point(p), ext)
                          for p in map_fixtures.MODEL_LINES[f - 1]]
                         for f in fids],
                        lambda ux, uy: fitted(rect, view, ux, uy), (mx, my))
            self.assertEqual(self.errors(), [])

    def test_svg_each_kind_at_its_place(self):
        # The SVG file alone: one canvas unit is one pixel from the corner.
        for src, outs in self.reports:
            self.open(outs["svg"])
            image = self.browser.screenshot()
            for kind, (x, y), _ in self.kind_places(src,
                                                    lambda ux, uy: (ux, uy)):
                with self.subTest(crs=src.epsg, kind=kind):
                    self.marker_at(kind, x, y)
                    self.assertTrue(colour_near(image, x, y, COLOURS[kind]),
                                    kind)
            self.assertIn(src.extent_text(), self.js(
                "return document.querySelector('.legend').textContent;"))


class ManyRecords(MapPage, unittest.TestCase):
    """A grid of 50 by 50 lines: 2,500 crossings and 100 lines with free
    ends, more records than the page draws one by one. At the whole map they group into cells
    whose counts are their records; zooming into a cell shows its records
    as markers."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="crosslint-picture-")
        # Uneven steps, so that no record lies on the edge of a cell.
        xs = [i * 37 + (i * i) % 11 for i in range(50)]
        ys = [j * 29 + (j * j * 3) % 7 for j in range(50)]
        source = os.path.join(cls.dir, "grid.txt")
        with open(source, "w") as f:
            for x in xs:
                f.write("(%d,%d),(%d,%d)\n" % (x, -10, x, ys[-1] + 10))
            for y in ys:
                f.write("(%d,%d),(%d,%d)\n" % (-10, y, xs[-1] + 10, y))
        cls.extent = (-10, -10, xs[-1] + 10, ys[-1] + 10)
        out = subprocess.run([CROSSLINT, "-q", "--format=geojsonseq",
                              source], check=True, capture_output=True,
                             text=True).stdout
        # Each record with its marker's centre: its point, or the middle
        # of its two points (a line's free ends) or of its stretch.
        cls.records = []
        for line in out.splitlines():
            rec = json.loads(line)
            g = rec["geometry"]
            points = [g["coordinates"]] if g["type"] == "Point" \
                else g["coordinates"]
            cls.records.append((rec["properties"]["n"],
                                rec["properties"]["kind"],
                                (sum(p[0] for p in points) / len(points),
                                 sum(p[1] for p in points) / len(points))))
        cls.html = os.path.join(cls.dir, "grid.html")
        subprocess.run([CROSSLINT, "-q", "--format=html", "-o", cls.html,
                        source], check=True)
        cls.browser = headless.Browser(1400, 900)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.browser.console()
        self.browser.open(self.html)

    def expected_pixels(self):
        """Each record's number, kind and pixel in the current view."""
        rect, view = self.map_rect(), self.view_box()
        min_x, min_y, max_x, max_y = self.extent
        scale = 1000.0 / max(max_x - min_x, max_y - min_y)
        return [(n, kind, fitted(rect, view, 20 + (x - min_x) * scale,
                                 20 + (max_y - y) * scale))
                for n, kind, (x, y) in self.records]

    def test_cells_count_their_records(self):
        self.assertEqual(len(self.records), 2600)
        clusters, markers = self.drawn("cluster"), self.drawn("marker")
        self.assertTrue(clusters)
        self.assertLess(len(clusters) + len(markers), 1000)
        expected = self.expected_pixels()
        for c in clusters:
            x0, y0, x1, y1 = c["cell"]
            inside = [(n, kind) for n, kind, (x, y) in expected
                      if x0 <= x < x1 and y0 <= y < y1]
            with self.subTest(cell=c["cell"]):
                self.assertEqual(c["count"], len(inside))
                kinds = [kind for _, kind in inside]
                self.assertEqual(kinds.count(c["kind"]),
                                 max(kinds.count(k) for k in set(kinds)))
                self.assertTrue(x0 <= c["x"] <= x1 and y0 <= c["y"] <= y1)
        # Every record is in a cell or drawn on its own.
        self.assertEqual(sum(c["count"] for c in clusters) + len(markers),
                         len(self.records))
        image = self.browser.screenshot()
        biggest = max(clusters, key=lambda c: c["count"])
        self.assertTrue(colour_near(image, biggest["x"], biggest["y"],
                                    COLOURS[biggest["kind"]], radius=6))

    def test_zooming_into_a_cell_shows_its_records(self):
        from selenium.webdriver.common.action_chains import ActionChains

        cell = max(self.drawn("cluster"), key=lambda c: c["count"])
        x0, y0, x1, y1 = cell["cell"]
        members = sorted(n for n, _, (x, y) in self.expected_pixels()
                         if x0 <= x < x1 and y0 <= y < y1)
        # A click on the cell's disc zooms in on its records.
        left, top, width, height = self.map_rect()
        ActionChains(self.browser.driver).move_to_element_with_offset(
            self.browser.driver.find_element("id", "map"),
            int(round(cell["x"] - left - width / 2)),
            int(round(cell["y"] - top - height / 2))).click().perform()
        self.assertEqual(self.drawn("cluster"), [])
        markers = {d["n"]: d for d in self.drawn("marker")}
        self.assertLessEqual(set(members), set(markers))
        for n, kind, (x, y) in self.expected_pixels():
            if n in members:
                self.assertAlmostEqual(markers[n]["x"], x, delta=1)
                self.assertAlmostEqual(markers[n]["y"], y, delta=1)
        self.assertEqual([e for e in self.browser.console()
                          if e["level"] == "SEVERE"], [])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    CROSSLINT = os.path.abspath(sys.argv.pop(1))
    if headless.find_chromium() is None:
        print("SKIPPED: no Chromium on PATH; the browser tests need "
              "Debian's chromium and chromium-driver")
        sys.exit(headless.SKIP)
    unittest.main()
