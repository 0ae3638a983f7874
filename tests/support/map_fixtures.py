"""GeoPackages for the map reports' tests: one small network laid out in a
plane of model units, written in a projected and in a geographic CRS, with
one record of every kind whose place is known in source units.

The GeoPackages are made with ogr2ogr from a CSV of WKT lines; where ogr2ogr
or crosslint's GIS input is missing the tests that need them skip.
"""

import os
import shutil
import subprocess
from decimal import Decimal

# A square with both diagonals (a crossing at its centre), a piece laid over
# its base (a coalescence), its top entered twice (a duplicity), a spur with
# a free end, a line stopping short of the east side (an undershoot) and one
# running a little past the west side (an overshoot and a second crossing).
# Feature k of the layer (fid k + 1) is line k.
MODEL_LINES = [
    ((0, 0), (100, 0)),
    ((100, 0), (100, 100)),
    ((100, 100), (0, 100)),
    ((0, 100), (0, 0)),
    ((0, 0), (100, 100)),
    ((100, 0), (0, 100)),
    ((0, 0), (60, 0)),
    ((0, 100), (100, 100)),
    ((100, 100), (160, 130)),
    ((130, 50), (104, 50)),
    ((-25, 70), (4, 70)),
]
MODEL_EXTENT = (-25, 0, 160, 130)

# One marker of each kind and the model point at its centre: the crossing's
# point, the middles of the shared stretch, of the duplicate, of the gap and
# of the piece past the crossing, the spur's free end; with the fids of the
# segments its table row names.
KIND_MARKERS = [
    ("crossing", (50, 50), (6, 5)),
    ("coalescence", (30, 0), (7, 1)),
    ("duplicity", (50, 100), (3,)),
    ("free-end", (160, 130), (9,)),
    ("undershoot", (102, 50), (10, 2)),
    ("overshoot", (2, 70), (11, 4)),
]

LAYER = "roads"


class Source:
    """The network in one CRS: source = origin + model * unit."""

    def __init__(self, name, epsg, origin, unit, near):
        self.name = name
        self.epsg = epsg
        self.origin = tuple(Decimal(v) for v in origin)
        self.unit = Decimal(unit)
        # --near, a whole number of source units: past the gaps of 4 model
        # units, short of 10
        self.near = near

    def exact(self, p):
        return tuple(o + Decimal(v) * self.unit
                     for o, v in zip(self.origin, p))

    def point(self, p):
        """A model point in source units, as doubles."""
        return tuple(float(v) for v in self.exact(p))

    def extent(self):
        x0, y0, x1, y1 = MODEL_EXTENT
        return self.point((x0, y0)) + self.point((x1, y1))

    def extent_text(self):
        """The extent as the reports write it, exact and in source units."""
        x0, y0, x1, y1 = MODEL_EXTENT
        a, b = self.exact((x0, y0)), self.exact((x1, y1))
        return "(%s, %s) to (%s, %s)" % tuple(decimal_text(v)
                                              for v in a + b)

    def write(self, directory):
        """Writes the GeoPackage into directory; its path."""
        csv = os.path.join(directory, self.name + ".csv")
        gpkg = os.path.join(directory, self.name + ".gpkg")
        with open(csv, "w") as f:
            f.write("name,WKT\n")
            for k, (a, b) in enumerate(MODEL_LINES):
                pa, pb = self.exact(a), self.exact(b)
                f.write('s%d,"LINESTRING (%s %s, %s %s)"\n' % (
                    (k,) + tuple(decimal_text(v) for v in pa + pb)))
        subprocess.run(["ogr2ogr", "-f", "GPKG", "-a_srs", self.epsg,
                        "-nln", LAYER, "-nlt", "LINESTRING",
                        "-oo", "KEEP_GEOM_COLUMNS=NO", gpkg, csv],
                       check=True, capture_output=True)
        return gpkg


# A UTM zone in metres (default grid 0.01) and longitude and latitude in
# degrees (default grid 1e-7).
SOURCES = [
    Source("utm33", "EPSG:32633", ("500000.25", "5000000.5"), "2.5", "20"),
    Source("wgs84", "EPSG:4326", ("14.25", "48.125"), "0.1", "1"),
]


def decimal_text(v):
    return format(v.normalize(), "f")


def canvas_point(p, extent):
    """The canvas's rule, in source units: the longer side of the extent
    1000 units, a margin of 20, y upwards."""
    min_x, min_y, max_x, max_y = extent
    scale = 1000.0 / max(max_x - min_x, max_y - min_y)
    return 20 + (p[0] - min_x) * scale, 20 + (max_y - p[1]) * scale


def missing_ogr2ogr():
    """Why the GeoPackages cannot be made here, or None."""
    if shutil.which("ogr2ogr") is None:
        return "no ogr2ogr on PATH (Debian's gdal-bin)"
    return None


def gis_unavailable(crosslint, gpkg):
    """Why crosslint cannot read the GeoPackage, or None."""
    r = subprocess.run([crosslint, "-q", "-f", "csv", gpkg],
                       capture_output=True, text=True)
    if "not available in this build" in r.stderr:
        return "crosslint built without GDAL"
    return None


# --- the HTML page's embedded records -------------------------------------

def page_data(text):
    """The data object an HTML report embeds for its script (JSON), with
    its arrays decoded and its records unpacked: for each record its kind,
    its segments as written in grid integers, their lines or features, and
    its place as canvas points."""
    import array
    import base64
    import json
    import sys

    start = text.index("var CROSSLINT_DATA = ") + len("var CROSSLINT_DATA = ")
    data = json.loads(text[start:text.index(";\n</script>", start)])

    def decode(b64, code):
        a = array.array(code)
        a.frombytes(base64.b64decode(b64))
        if sys.byteorder != "little":
            a.byteswap()
        return list(a)

    def refs(r):
        return decode(r["data"], "i" if r["type"] == "i32" else "d")

    f = data["frame"]
    seg_a, seg_b = decode(data["segA"], "i"), decode(data["segB"], "i")
    ref_a, ref_b = refs(data["refA"]), refs(data["refB"])
    layer_a = decode(data["layerA"], "H") if "layerA" in data else None
    layer_b = decode(data["layerB"], "H") if "layerB" in data else None
    rules = decode(data["rule"], "H") if "rule" in data else None
    geometry = decode(data["geometry"], "f")
    kinds = data["kinds"]

    def canvas(gx, gy):
        return (f["margin"] + (gx - f["minX"]) * f["gridScale"],
                f["margin"] + (f["maxY"] - gy) * f["gridScale"])

    def name(ref, layers, j):
        if data["gis"]:
            layer = data["layers"][layers[j]] if layers else \
                (data["layers"] or [""])[0]
            return "%s/%d" % (layer, ref[j])
        return ref[j]

    records, b, g = [], 0, 0
    for i, flag in enumerate(decode(data["flags"], "B")):
        kind = kinds[flag & 15]
        gtype = ("Point", "LineString", "MultiPoint")[(flag >> 4) & 3]
        a = tuple(seg_a[4 * i:4 * i + 4])
        rec = {"n": i + 1, "kind": kind["name"], "type": gtype,
               "segs": [a], "refs": [name(ref_a, layer_a, i)]}
        if kind["pair"] and kind["name"] != "duplicity":
            rec["segs"].append(tuple(seg_b[4 * b:4 * b + 4]))
            rec["refs"].append(name(ref_b, layer_b, b))
            b += 1
        if flag & 64:
            pts = [(a[0], a[1]), (a[2], a[3])]
        elif flag & 128:
            pts = [(a[2], a[3]), (a[0], a[1])]
        else:
            count = 1 if gtype == "Point" else 2
            pts = [(a[0] + geometry[g + 2 * k], a[1] + geometry[g + 2 * k + 1])
                   for k in range(count)]
            g += 2 * count
        rec["points"] = [canvas(x, y) for x, y in pts]
        if rules is not None:
            rec["rule"] = data["rules"][rules[i] - 1] if rules[i] else None
        records.append(rec)
    data["records"] = records
    data["canvas"] = canvas
    for key in ("background", "removed"):
        if key in data:
            data[key] = decode(data[key], "i")
    return data
