"""Clean lines: the layer's segments mended by tarvo.fix, as crosslint's
--fix mends a GIS source, and its features written again with their
attributes, each with the mended lines and rings of its own parts."""

import os
import time

import numpy as np

from qgis.PyQt.QtCore import QVariant
from qgis.core import (
    QgsFeature,
    QgsFeatureRequest,
    QgsFeatureSink,
    QgsField,
    QgsFields,
    QgsGeometry,
    QgsGeometryCollection,
    QgsLineString,
    QgsMultiLineString,
    QgsMultiPolygon,
    QgsPolygon,
    QgsProcessing,
    QgsProcessingException,
    QgsProcessingFeatureSource,
    QgsProcessingParameterBoolean,
    QgsProcessingParameterDistance,
    QgsProcessingParameterFeatureSink,
    QgsProcessingParameterFeatureSource,
    QgsProcessingParameterString,
    QgsProviderRegistry,
    QgsWkbTypes,
)

from .check_algorithm import (
    TopologyAlgorithm,
    read_layers,
    refuse_unless_lines,
    source_layer_name,
    tr,
)

HERE = os.path.dirname(__file__)

# The phases of tarvo.fix, in order, between reading and writing.
PHASES = {"building": 0, "analysing": 1, "rounding": 2}

# The field naming each feature's source feature, as crosslint's fix of a
# GIS source writes it.
FID_FIELD = "src_fid"


class Mended:
    """The parts tarvo.fix gave, by feature: the lines of a line part and
    the ring of a polygon's ring, as QGIS geometries."""

    def __init__(self, fixed):
        self.fixed = fixed
        self.xy = fixed["xy"]
        self.offsets = fixed["offsets"]
        self.ring = fixed["ring"]
        self.by_fid = {}  # fid: {part: index}
        for k, (fid, part) in enumerate(zip(fixed["fid"].tolist(),
                                            fixed["part"].tolist())):
            self.by_fid.setdefault(fid, {})[part] = k
        self.lines = {}  # part index: [(first, last)]
        for k, first, last in fixed["lines"].tolist():
            self.lines.setdefault(k, []).append((first, last))
        self.collapsed = 0  # polygons whose ring collapsed, dropped

    def line(self, first, last):
        xy = self.xy[first:last + 1]
        return QgsLineString(xy[:, 0].tolist(), xy[:, 1].tolist())

    def mend(self, g, parts, at, lines, polygons):
        """The mended copy of the abstract geometry g, whose parts are
        numbered from at[0] on, into lines and polygons; False when g holds
        no line or ring. As crosslint's fix writer mends an OGR geometry."""
        kind = QgsWkbTypes.flatType(g.wkbType())
        if kind == QgsWkbTypes.LineString:
            k = parts.get(at[0])
            at[0] += 1
            if k is not None:
                lines.extend(self.line(a, b) for a, b in self.lines.get(k, []))
            return True
        if kind in (QgsWkbTypes.Polygon, QgsWkbTypes.Triangle):
            rings, whole = [], True
            for _ in range(g.numInteriorRings() + 1):
                k = parts.get(at[0])
                at[0] += 1
                if k is None or not self.ring[k]:
                    whole = False
                    continue
                rings.append(self.line(self.offsets[k],
                                       self.offsets[k + 1] - 1))
            if whole:
                p = QgsPolygon()
                p.setExteriorRing(rings[0])
                for r in rings[1:]:
                    p.addInteriorRing(r)
                polygons.append(p)
            else:
                self.collapsed += 1
            return True
        if kind in (QgsWkbTypes.MultiLineString, QgsWkbTypes.MultiPolygon,
                    QgsWkbTypes.GeometryCollection):
            found = False
            for i in range(g.numGeometries()):
                found = self.mend(g.geometryN(i), parts, at, lines,
                                  polygons) or found
            return found
        return False


def of_any_type(layer):
    """Whether layer is a file layer that OGR declares of any geometry type
    (a GeoPackage's GEOMETRY), lines and multi-lines mixed: QGIS gives it
    the type of its first feature."""
    if layer is None or layer.providerType() != "ogr":
        return False
    try:
        from osgeo import ogr
    except ImportError:
        return False
    parts = QgsProviderRegistry.instance().decodeUri("ogr", layer.source())
    if parts.get("geometryType") or not parts.get("path"):
        return False  # QGIS's own layer of one type of it
    ds = ogr.Open(parts["path"])
    if ds is None:
        return False
    found = (ds.GetLayerByName(parts["layerName"]) if parts.get("layerName")
             else ds.GetLayer(int(parts.get("layerId") or 0)))
    return found is not None and ogr.GT_Flatten(found.GetGeomType()) in (
        ogr.wkbUnknown, ogr.wkbGeometryCollection)


def output_type(source_type, fixed, breaking):
    """The output's geometry type: the source's, in the plane; a layer of
    lines that a dropped repeat cuts becomes one of multi-lines, unless
    every piece is a feature of its own."""
    flat = QgsWkbTypes.flatType(source_type)
    if (flat == QgsWkbTypes.LineString and not breaking
            and fixed["dropped"].any()):
        return QgsWkbTypes.MultiLineString
    return flat


def geometry_of(lines, polygons, multi_lines, multi_polygons):
    """One feature's geometry of its mended lines and polygons, typed as
    crosslint's fix writer types it."""
    if not polygons and len(lines) == 1 and not multi_lines:
        return QgsGeometry(lines[0])
    if not polygons:
        m = QgsMultiLineString()
        for line in lines:
            m.addGeometry(line)
        return QgsGeometry(m)
    if not lines and len(polygons) == 1 and not multi_polygons:
        return QgsGeometry(polygons[0])
    if not lines:
        m = QgsMultiPolygon()
        for p in polygons:
            m.addGeometry(p)
        return QgsGeometry(m)
    c = QgsGeometryCollection()
    for g in lines + polygons:
        c.addGeometry(g)
    return QgsGeometry(c)


class CleanLines(TopologyAlgorithm):
    INPUT = "INPUT"
    NODE = "NODE"
    DEDUP = "DEDUP"
    BREAK = "BREAK"
    SNAP = "SNAP"
    GRID = "GRID"
    OUTPUT = "OUTPUT"

    def createInstance(self):
        return CleanLines()

    def name(self):
        return "cleanlines"

    def displayName(self):
        return tr("Clean lines")

    def help_text(self):
        return HELP

    def initAlgorithm(self, config=None):
        self.addParameter(QgsProcessingParameterFeatureSource(
            self.INPUT, tr("Input layer (lines or polygons)"),
            [QgsProcessing.TypeVectorLine, QgsProcessing.TypeVectorPolygon]))
        self.addParameter(QgsProcessingParameterBoolean(
            self.NODE, tr("Node: a vertex at every crossing, T and shared "
                          "stretch (rounded onto the grid)"), True))
        self.addParameter(QgsProcessingParameterBoolean(
            self.DEDUP, tr("Dedup: repeated pieces kept once"), True))
        self.addParameter(QgsProcessingParameterBoolean(
            self.BREAK, tr("Break: lines cut where three or more pieces "
                           "meet"), False))
        self.addParameter(QgsProcessingParameterDistance(
            self.SNAP, tr("Snap distance for free ends (0: none)"),
            defaultValue=0.0, parentParameterName=self.INPUT, minValue=0.0,
            optional=True))
        self.addParameter(QgsProcessingParameterString(
            self.GRID, tr("Grid step (empty: the default of the input "
                          "layer's CRS)"), optional=True))
        self.addParameter(QgsProcessingParameterFeatureSink(
            self.OUTPUT, tr("Cleaned"), QgsProcessing.TypeVectorAnyGeometry))

    def steps(self, parameters, context):
        """tarvo.fix's steps of the parameters."""
        steps = [name for name, key in (("node", self.NODE),
                                        ("dedup", self.DEDUP),
                                        ("break", self.BREAK))
                 if self.parameterAsBoolean(parameters, key, context)]
        if parameters.get(self.SNAP) is not None:
            snap = self.parameterAsDouble(parameters, self.SNAP, context)
            if snap > 0:
                # As --fix takes it: a plain decimal, never an exponent.
                steps.insert(0, "snap=" + np.format_float_positional(
                    snap, trim="-"))
        if not steps:
            raise QgsProcessingException(tr(
                "no step chosen: choose node, dedup, break or a snap "
                "distance"))
        return steps

    def processAlgorithm(self, parameters, context, feedback):
        tarvo = self.tarvo()
        source = self.parameterAsSource(parameters, self.INPUT, context)
        if source is None:
            raise QgsProcessingException(
                self.invalidSourceError(parameters, self.INPUT))
        layer = self.parameterAsVectorLayer(parameters, self.INPUT, context)
        name = source_layer_name(layer) or source.sourceName()
        refuse_unless_lines(name, source.wkbType(), "the cleaning")
        steps = self.steps(parameters, context)
        grid = self.parameterAsString(parameters, self.GRID, context).strip()
        crs = source.sourceCrs()

        def features(request):
            return source.getFeatures(
                request,
                QgsProcessingFeatureSource.FlagSkipGeometryValidityChecks)

        clock = time.perf_counter()
        segs = read_layers([(name, crs, features, source.featureCount(),
                             source.wkbType())], crs, context, feedback)
        if segs is None:
            return {}
        rows, refs = segs.arrays()
        feedback.pushInfo(tr("{} vertex pairs read in {:.2f} s").format(
            segs.pairs, time.perf_counter() - clock))

        clock = time.perf_counter()
        fixed = self.run_tarvo(lambda r, **o: tarvo.fix(r, steps, **o), rows,
                               refs, [name], crs, grid, PHASES, feedback)
        del rows, refs, segs
        if fixed is None:
            return {}
        c = fixed["counts"]
        feedback.pushInfo(tr(
            "Fixed in {:.2f} s: {} segments split, {} vertices added, {} "
            "repeated pieces dropped").format(
                time.perf_counter() - clock, c["segments_split"],
                c["vertices_added"], c["pieces_dropped"]))
        return self.write(source, layer, fixed, "break" in steps, parameters,
                          context, crs, feedback)

    def write(self, source, layer, fixed, breaking, parameters, context, crs,
              feedback):
        """The source's features again, with their attributes and src_fid,
        their geometries mended; as crosslint's fix writes a GIS layer."""
        # A GeoPackage's fid is its key, not a field of crosslint's output;
        # cut lines would repeat it.
        keys = set(layer.dataProvider().pkAttributeIndexes()) if (
            layer is not None and layer.dataProvider() is not None) else set()
        source_fields = source.fields()
        kept = [i for i in range(source_fields.count()) if i not in keys]
        fields = QgsFields()
        for i in kept:
            fields.append(source_fields.at(i))
        set_fid = fields.indexOf(FID_FIELD) < 0
        if set_fid:
            fields.append(QgsField(FID_FIELD, QVariant.LongLong))
        # A layer of any type is written of the multi type of its first
        # feature's (crosslint's of any type): QGIS's layers hold one type.
        wkb_type = (QgsWkbTypes.multiType(QgsWkbTypes.flatType(
            source.wkbType())) if of_any_type(layer) else
                    output_type(source.wkbType(), fixed, breaking))
        sink, dest = self.parameterAsSink(parameters, self.OUTPUT, context,
                                          fields, wkb_type, crs)
        if sink is None:
            raise QgsProcessingException(
                self.invalidSinkError(parameters, self.OUTPUT))
        multi_lines = wkb_type == QgsWkbTypes.MultiLineString
        multi_polygons = wkb_type == QgsWkbTypes.MultiPolygon
        mended = Mended(fixed)
        written = emptied = made = 0
        out = QgsFeature(fields)

        family = QgsWkbTypes.geometryType(wkb_type)

        def add(attributes, geometry, fid=None):
            nonlocal written
            if fid is not None and not geometry.isNull() and \
                    geometry.type() != family:
                # A point of a layer of any type, which QGIS reads as a
                # layer of lines or polygons.
                feedback.pushWarning(tr(
                    "Feature {}: its {} geometry is not of the output's "
                    "type; it is written without geometry").format(
                        fid, QgsWkbTypes.displayString(geometry.wkbType())))
                geometry = QgsGeometry()
            out.setAttributes(attributes)
            out.setGeometry(geometry)
            if not sink.addFeature(out, QgsFeatureSink.FastInsert):
                raise QgsProcessingException(tr(
                    "a feature cannot be written: {}").format(
                        sink.lastError()))
            written += 1

        curved = QgsWkbTypes.isCurvedType(source.wkbType()) or \
            QgsWkbTypes.flatType(source.wkbType()) in (
                QgsWkbTypes.Unknown, QgsWkbTypes.GeometryCollection)
        for f in source.getFeatures(
                QgsFeatureRequest(),
                QgsProcessingFeatureSource.FlagSkipGeometryValidityChecks):
            values = f.attributes()
            attributes = [values[i] for i in kept]
            if set_fid:
                attributes.append(f.id())
            g = f.geometry()
            if curved and QgsWkbTypes.isCurvedType(g.wkbType()):
                g = QgsGeometry(g.constGet().segmentize())
            lines, polygons = [], []
            collapsed = mended.collapsed
            if g.isNull() or g.isEmpty() or not mended.mend(
                    g.constGet(), mended.by_fid.get(f.id(), {}), [0], lines,
                    polygons):
                # Nothing of it was read: it goes as it was.
                add(attributes, g, f.id())
                continue
            if mended.collapsed != collapsed:
                feedback.pushInfo(tr(
                    "Feature {}: a ring collapsed below 3 distinct vertices "
                    "on the grid; its polygon is dropped").format(f.id()))
            if not lines and not polygons:
                if mended.collapsed == collapsed:
                    emptied += 1
                continue
            if breaking and lines:
                made += len(lines) - 1
                for line in lines:
                    if multi_lines:
                        m = QgsMultiLineString()
                        m.addGeometry(line)
                        add(attributes, QgsGeometry(m))
                    else:
                        add(attributes, QgsGeometry(line))
                lines = []
                if not polygons:
                    continue
            add(attributes, geometry_of(lines, polygons, multi_lines,
                                        multi_polygons))
        feedback.pushInfo(tr(
            "{} features written; {} emptied by dedup and dropped, {} "
            "polygons collapsed and dropped, {} added by break").format(
                written, emptied, mended.collapsed, made))
        feedback.setProgress(100)
        return {self.OUTPUT: dest}


HELP = """<p>Mends the segments of a line or polygon layer exactly, as
crosslint's --fix does, and writes the layer again: every feature with its
attributes and a field <code>src_fid</code> naming the feature it came
from, in the input layer's CRS, its lines and rings replaced by the mended
ones.</p>

<p><b>Input layer</b>: lines or polygons, from any source QGIS reads,
memory layers included; "Selected features only" cleans the selection, and
only it is written.</p>

<p><b>Node</b>: the network is rounded onto the grid so that every
crossing, T and shared stretch is a vertex of each line through it; a ring
left with fewer than 3 distinct vertices drops its polygon.
<b>Dedup</b>: a piece repeated along another is kept once, in the feature
read first; a line cut by a dropped piece becomes a multi-line, and a
feature left with nothing is dropped. <b>Break</b>: lines are cut where
three or more pieces end, each piece a feature of its own with its
feature's attributes. <b>Snap distance</b>: above 0, first a free end that stops short of a
line, or runs just past a crossing, by at most this distance in layer
units is moved onto it (as crosslint --fix=snap=D). The steps run in the
order snap, node, dedup, break whatever is chosen.</p>

<p><b>Grid step</b>: coordinates are snapped exactly to this grid; empty
takes crosslint's default for the layer's CRS (1e-7 for a geographic CRS,
0.01 for a projected one, 1 without a CRS). The output's vertices are the
grid points, in the plane (Z and M are dropped).</p>"""
