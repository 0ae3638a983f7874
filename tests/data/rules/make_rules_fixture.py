#!/usr/bin/env python3
"""Writes the rules fixture in the formats the tests read.

    make_rules_fixture.py OUTPUT_DIR

The three layers roads, rails and rivers are read from roads.geojson,
rails.geojson and rivers.geojson beside this script (the source of truth,
see README.md) and written to OUTPUT_DIR as

    rules.gpkg          the three layers, with their feature ids
    rules-shp/          roads.shp, rails.shp, rivers.shp (feature ids count
                        from 0 there, one less than in the other forms)
    roads.txt           the roads as segment text, one segment a line

Coordinates are integers and stay exact in every form (doubles hold them).
The CRS is EPSG:32633 (metres). Needs the GDAL Python bindings (Debian
package python3-gdal; exit status 3 without them).
"""

import json
import os
import sys

try:
    from osgeo import ogr, osr
except ImportError:
    # Exit 3, so that a test can tell a missing binding from a failure.
    sys.stderr.write("make_rules_fixture.py: the GDAL Python bindings (osgeo) "
                     "are not installed (Debian package python3-gdal)\n")
    sys.exit(3)

HERE = os.path.dirname(os.path.abspath(__file__))
LAYERS = ("roads", "rails", "rivers")
EPSG = 32633


def read_layer(name):
    """The features of one layer: (fid, name, list of parts of (x, y))."""
    with open(os.path.join(HERE, name + ".geojson"), encoding="utf-8") as f:
        doc = json.load(f)
    feats = []
    for feat in doc["features"]:
        geom = feat["geometry"]
        if geom["type"] == "LineString":
            parts = [geom["coordinates"]]
        elif geom["type"] == "MultiLineString":
            parts = geom["coordinates"]
        else:
            raise ValueError(f"{name}: feature {feat['id']}: {geom['type']}")
        for part in parts:
            for p in part:
                if not all(isinstance(c, int) for c in p):
                    raise ValueError(f"{name}: feature {feat['id']}: {p} is not integer")
        feats.append((feat["id"], feat["properties"]["name"], parts, geom["type"]))
    return feats


def geometry(parts, kind):
    def line(part):
        g = ogr.Geometry(ogr.wkbLineString)
        for x, y in part:
            g.AddPoint_2D(float(x), float(y))
        return g

    if kind == "LineString":
        return line(parts[0])
    g = ogr.Geometry(ogr.wkbMultiLineString)
    for part in parts:
        g.AddGeometry(line(part))
    return g


def write_layer(ds, name, feats, srs, keep_fid):
    # A layer that holds both kinds is declared as any geometry.
    kinds = {k for _, _, _, k in feats}
    gtype = ogr.wkbLineString if kinds == {"LineString"} else ogr.wkbUnknown
    if ds.GetDriver().GetName() == "ESRI Shapefile":
        gtype = ogr.wkbLineString  # arcs hold one part or several
    layer = ds.CreateLayer(name, srs, gtype)
    layer.CreateField(ogr.FieldDefn("name", ogr.OFTString))
    layer.StartTransaction()
    for fid, label, parts, kind in feats:
        f = ogr.Feature(layer.GetLayerDefn())
        if keep_fid:
            f.SetFID(fid)
        f.SetField("name", label)
        f.SetGeometry(geometry(parts, kind))
        if layer.CreateFeature(f) != 0:
            raise RuntimeError(f"cannot write feature {fid} of {name}")
    layer.CommitTransaction()


def segment_text(feats):
    lines = ["# roads of the rules fixture: one segment a line, in the order of"
             " the features, their parts and vertices"]
    for _, _, parts, _ in feats:
        for part in parts:
            for (x1, y1), (x2, y2) in zip(part, part[1:]):
                lines.append(f"({x1},{y1}),({x2},{y2})")
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_rules_fixture.py OUTPUT_DIR\n")
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    ogr.UseExceptions()
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(EPSG)
    layers = {name: read_layer(name) for name in LAYERS}

    gpkg = os.path.join(out, "rules.gpkg")
    if os.path.exists(gpkg):
        os.remove(gpkg)
    ds = ogr.GetDriverByName("GPKG").CreateDataSource(gpkg)
    for name in LAYERS:
        write_layer(ds, name, layers[name], srs, keep_fid=True)
    ds = None

    shp = os.path.join(out, "rules-shp")
    os.makedirs(shp, exist_ok=True)
    drv = ogr.GetDriverByName("ESRI Shapefile")
    for name in LAYERS:
        path = os.path.join(shp, name + ".shp")
        if os.path.exists(path):
            drv.DeleteDataSource(path)
        ds = drv.CreateDataSource(path)
        write_layer(ds, name, layers[name], srs, keep_fid=False)
        ds = None

    with open(os.path.join(out, "roads.txt"), "w", encoding="ascii") as f:
        f.write(segment_text(layers["roads"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
