"""Check line topology: the layers' segments checked by tarvo.check, the
records written to one feature sink per kind with crosslint's fields."""

import math
import os
import re
import time

import numpy as np
from qgis.PyQt.QtCore import QCoreApplication, QVariant
from qgis.PyQt.QtGui import QIcon
from qgis.core import (
    QgsCoordinateReferenceSystem,
    QgsFeature,
    QgsFeatureRequest,
    QgsFeatureSink,
    QgsField,
    QgsFields,
    QgsGeometry,
    QgsPointXY,
    QgsProcessing,
    QgsProcessingAlgorithm,
    QgsProcessingException,
    QgsProcessingFeatureSource,
    QgsProcessingParameterBoolean,
    QgsProcessingParameterDistance,
    QgsProcessingParameterEnum,
    QgsProcessingParameterFeatureSink,
    QgsProcessingParameterFeatureSource,
    QgsProcessingParameterMultipleLayers,
    QgsProcessingParameterString,
    QgsProviderRegistry,
    QgsVectorLayer,
    QgsWkbTypes,
)

from .segments import Segments

HERE = os.path.dirname(__file__)


class Kind:
    def __init__(self, name, sink, layer, title, pair, near, rule_only, wkb):
        self.name = name          # the record's kind, as crosslint names it
        self.sink = sink          # the output parameter
        self.layer = layer        # crosslint's dataset layer of the kind
        self.title = title
        self.pair = pair          # two segments a record
        self.near = near          # found by the near-miss search
        self.rule_only = rule_only
        self.wkb = wkb


# crosslint's kinds in report order, with the geometry type of the layer
# its dataset output writes them to.
KINDS = [
    Kind("crossing", "CROSSINGS", "crossings", "Crossings", True, False,
         False, QgsWkbTypes.Point),
    Kind("coalescence", "COALESCENCES", "coalescences", "Coalescences", True,
         False, False, QgsWkbTypes.LineString),
    Kind("duplicity", "DUPLICITIES", "duplicities", "Duplicities", True,
         False, False, QgsWkbTypes.LineString),
    Kind("free-end", "FREE_ENDS", "free_ends", "Free ends", False, False,
         False, QgsWkbTypes.MultiPoint),
    Kind("undershoot", "UNDERSHOOTS", "undershoots", "Undershoots", True,
         True, False, QgsWkbTypes.LineString),
    Kind("overshoot", "OVERSHOOTS", "overshoots", "Overshoots", True, True,
         False, QgsWkbTypes.LineString),
    Kind("dangle", "DANGLES", "dangles", "Dangles (under rules)", False,
         False, True, QgsWkbTypes.Point),
    Kind("pseudo-node", "PSEUDO_NODES", "pseudo_nodes",
         "Pseudo-nodes (under rules)", True, False, True, QgsWkbTypes.Point),
]

# Reading the features takes this share of the progress bar, the check the
# rest but the last few percent, which writing takes.
READING = 40.0
WRITING = 95.0
PHASES = {"reading": 0, "building": 1, "analysing": 2}


def tr(text):
    return QCoreApplication.translate("crosslint", text)


def fields_of(kind):
    """The fields of crosslint's dataset layer of kind, and rule."""
    f = QgsFields()

    def add(name, type_):
        f.append(QgsField(name, type_))

    add("n", QVariant.LongLong)
    add("kind", QVariant.String)
    for side in ("1", "2") if kind.pair else ("1",):
        add("layer" + side, QVariant.String)
        add("fid" + side, QVariant.LongLong)
        add("part" + side, QVariant.Int)
        add("vertex" + side, QVariant.Int)
        add("seg" + side, QVariant.String)
    add("code", QVariant.String)
    add("location", QVariant.String)
    if kind.near:
        add("measure", QVariant.String)
        add("distance", QVariant.Double)
    if kind.pair:
        add("same_feature", QVariant.Bool)
    add("rule", QVariant.String)
    if kind.name == "dangle":
        add("length", QVariant.Double)
    return f


def source_layer_name(layer):
    """The name crosslint gives the layer's segments: the dataset's layer
    name for a layer of a file, the QGIS layer's name otherwise."""
    if layer is None:
        return None
    if layer.providerType() == "ogr":
        parts = QgsProviderRegistry.instance().decodeUri("ogr", layer.source())
        if parts.get("layerName"):
            return parts["layerName"]
        path = parts.get("path") or ""
        if path and not parts.get("layerId"):
            return os.path.splitext(os.path.basename(path))[0]
    return layer.name()


def refuse_unless_lines(name, wkb_type, doing="the check"):
    """The algorithm's error for a layer of points or without geometry."""
    if QgsWkbTypes.geometryType(wkb_type) in (
            QgsWkbTypes.LineGeometry, QgsWkbTypes.PolygonGeometry,
            QgsWkbTypes.UnknownGeometry):
        return
    what = ("no geometries" if wkb_type == QgsWkbTypes.NoGeometry
            else QgsWkbTypes.displayString(wkb_type) + " geometries")
    raise QgsProcessingException(tr(
        "layer {}: {}; {} takes lines or polygons").format(name, what, doing))


def read_layers(layers, crs, context, feedback):
    """The segments of layers, [(name, layer CRS, feature iterator
    factory, count, WKB type)], on crs; None when cancelled."""
    segs = Segments()
    total = max(sum(max(layer[3], 0) for layer in layers), 1)
    done = 0
    for index, (name, layer_crs, features, _, wkb_type) in enumerate(
            layers):
        # Only a layer of curves, or of any type, may hold curves.
        curved = QgsWkbTypes.isCurvedType(wkb_type) or QgsWkbTypes.flatType(
            wkb_type) in (QgsWkbTypes.Unknown,
                          QgsWkbTypes.GeometryCollection)
        request = QgsFeatureRequest().setNoAttributes()
        if layer_crs != crs:
            request.setDestinationCrs(crs, context.transformContext())
            feedback.pushInfo(tr("Layer {} reprojected to {}").format(
                name, crs.authid() or crs.description()))
        for f in features(request):
            done += 1
            if done % 1000 == 0:
                if feedback.isCanceled():
                    return None
                feedback.setProgress(READING * min(done, total) / total)
            g = f.geometry()
            if curved and QgsWkbTypes.isCurvedType(g.wkbType()):
                g = QgsGeometry(g.constGet().segmentize())
            wkb = g.asWkb()  # empty for a feature without geometry
            if wkb:
                segs.add(index, f.id(), bytes(wkb))
    if feedback.isCanceled():
        return None
    if segs.points:
        feedback.pushInfo(tr("{} point geometries skipped").format(
            segs.points))
    return segs


class TopologyAlgorithm(QgsProcessingAlgorithm):
    """What crosslint's algorithms share: their group, icon and help, the
    help text being what help_text() gives."""

    def group(self):
        return tr("Topology")

    def groupId(self):
        return "topology"

    def icon(self):
        return QIcon(os.path.join(HERE, "icon.svg"))

    def shortHelpString(self):
        # One line a paragraph: QGIS keeps the text's line ends.
        return tr(re.sub(r"\s*\n\s*", " ", self.help_text()).replace(
            "</p> <p>", "</p><p>"))

    @staticmethod
    def tarvo():
        """crosslint's Python module, or the algorithm's error."""
        try:
            import tarvo
        except ImportError as e:
            raise QgsProcessingException(tr(
                "crosslint's Python module tarvo cannot be imported ({}): "
                "install crosslint with its Python module").format(e))
        return tarvo

    @staticmethod
    def run_tarvo(call, rows, refs, names, crs, grid, phases, feedback,
                  **more):
        """call(rows, ...) of the module with the layers' references, CRS
        and grid, its phases (names to their order) shown as progress
        between reading and writing and stopped by Cancel: its result, or
        None when it was stopped."""
        def progress(phase, done, total):
            share = (WRITING - READING) / len(phases)
            base = READING + share * phases.get(phase, 0)
            feedback.setProgress(base + share * done / max(total, 1))
            return not feedback.isCanceled()

        options = dict(refs=refs, layers=names, progress=progress,
                       crs=crs.toWkt(
                           QgsCoordinateReferenceSystem.WKT_PREFERRED_GDAL)
                       if crs.isValid() else "", **more)
        if grid:
            options["grid"] = grid
        stopped = TopologyAlgorithm.tarvo().CheckStopped
        try:
            result = call(rows, **options)
        except stopped:
            return None
        except (TypeError, ValueError) as e:
            raise QgsProcessingException(str(e))
        return None if feedback.isCanceled() else result


class CheckLineTopology(TopologyAlgorithm):
    INPUT = "INPUT"
    MORE_INPUTS = "MORE_INPUTS"
    MORE_SELECTED = "MORE_SELECTED"
    KINDS = "KINDS"
    RULES = "RULES"
    GRID = "GRID"
    NEAR = "NEAR"

    def createInstance(self):
        return CheckLineTopology()

    def name(self):
        return "checklinetopology"

    def displayName(self):
        return tr("Check line topology")

    def help_text(self):
        return HELP

    def initAlgorithm(self, config=None):
        self.addParameter(QgsProcessingParameterFeatureSource(
            self.INPUT, tr("Input layer (lines or polygons)"),
            [QgsProcessing.TypeVectorLine, QgsProcessing.TypeVectorPolygon]))
        self.addParameter(QgsProcessingParameterMultipleLayers(
            self.MORE_INPUTS, tr("More input layers"),
            QgsProcessing.TypeVectorAnyGeometry, optional=True))
        self.addParameter(QgsProcessingParameterBoolean(
            self.MORE_SELECTED,
            tr("Selected features only, in the more input layers"), False))
        self.addParameter(QgsProcessingParameterEnum(
            self.KINDS, tr("Kinds to report"),
            options=[k.name for k in KINDS], allowMultiple=True,
            defaultValue=list(range(len(KINDS))), optional=True))
        self.addParameter(QgsProcessingParameterString(
            self.RULES, tr("Rules, one a line: CHECK:LAYER[,LAYER2]"
                           "[:PARAMETER]"), multiLine=True, optional=True))
        self.addParameter(QgsProcessingParameterString(
            self.GRID, tr("Grid step (empty: the default of the input "
                          "layer's CRS)"), optional=True))
        self.addParameter(QgsProcessingParameterDistance(
            self.NEAR, tr("Near distance for undershoots and overshoots "
                          "(0: none)"), defaultValue=0.0,
            parentParameterName=self.INPUT, minValue=0.0, optional=True))
        for kind in KINDS:
            self.addParameter(QgsProcessingParameterFeatureSink(
                kind.sink, tr(kind.title),
                QgsProcessing.TypeVectorPoint
                if QgsWkbTypes.geometryType(kind.wkb) ==
                QgsWkbTypes.PointGeometry else QgsProcessing.TypeVectorLine,
                optional=True, createByDefault=not kind.rule_only))

    # The layers and their features.

    def inputs(self, parameters, context):
        """[(name, layer CRS, feature iterator factory, count, WKB type)]
        of the input layers, the first first, and its CRS."""
        source = self.parameterAsSource(parameters, self.INPUT, context)
        if source is None:
            raise QgsProcessingException(
                self.invalidSourceError(parameters, self.INPUT))
        first = self.parameterAsVectorLayer(parameters, self.INPUT, context)
        name = source_layer_name(first) or source.sourceName()
        refuse_unless_lines(name, source.wkbType())
        crs = source.sourceCrs()

        def from_source(request):
            return source.getFeatures(
                request, QgsProcessingFeatureSource.FlagSkipGeometryValidityChecks)

        layers = [(name, crs, from_source, source.featureCount(),
                   source.wkbType())]
        selected = self.parameterAsBoolean(parameters, self.MORE_SELECTED,
                                           context)
        more = self.parameterAsLayerList(parameters, self.MORE_INPUTS, context)
        for layer in more:
            lname = source_layer_name(layer)
            if not isinstance(layer, QgsVectorLayer):
                raise QgsProcessingException(tr(
                    "layer {}: not a vector layer; the check takes lines or "
                    "polygons").format(lname))
            refuse_unless_lines(lname, layer.wkbType())

            def from_layer(request, layer=layer):
                if selected:
                    return layer.getSelectedFeatures(request)
                return layer.getFeatures(request)

            count = (layer.selectedFeatureCount() if selected
                     else layer.featureCount())
            layers.append((lname, layer.crs(), from_layer, count,
                           layer.wkbType()))
        return layers, crs

    def read(self, layers, crs, context, feedback):
        return read_layers(layers, crs, context, feedback)

    # The run.

    def processAlgorithm(self, parameters, context, feedback):
        tarvo = self.tarvo()
        layers, crs = self.inputs(parameters, context)
        names = [layer[0] for layer in layers]
        for i, n in enumerate(names):
            if n in names[:i]:
                names[i] = "{} ({})".format(n, i + 1)
        wanted = self.parameterAsEnums(parameters, self.KINDS, context)
        if parameters.get(self.KINDS) is None:
            wanted = list(range(len(KINDS)))
        rules = [line.strip() for line in self.parameterAsString(
            parameters, self.RULES, context).splitlines() if line.strip()]
        grid = self.parameterAsString(parameters, self.GRID, context).strip()
        near = None
        if parameters.get(self.NEAR) is not None:
            near = self.parameterAsDouble(parameters, self.NEAR, context)
            near = near if near > 0 else None

        clock = time.perf_counter()
        segs = self.read(layers, crs, context, feedback)
        if segs is None:
            return {}
        rows, refs = segs.arrays()
        feedback.pushInfo(tr("{} vertex pairs read from {} layers in {:.2f} "
                             "s").format(segs.pairs, len(layers),
                                         time.perf_counter() - clock))

        clock = time.perf_counter()
        records = self.run_tarvo(tarvo.check, rows, refs, names, crs, grid,
                                 PHASES, feedback, near=near,
                                 rules=rules or None)
        del rows, refs, segs  # a gigabyte for millions of segments
        if records is None:
            return {}
        feedback.pushInfo(tr("{} records found in {:.2f} s").format(
            len(records["kind"]), time.perf_counter() - clock))
        clock = time.perf_counter()
        results = self.write(records, wanted, bool(rules), near is not None,
                             parameters, context, crs, feedback)
        feedback.pushInfo(tr("Records written in {:.2f} s").format(
            time.perf_counter() - clock))
        return results

    def write(self, records, wanted, ruled, near, parameters, context, crs,
              feedback):
        """One sink per kind reported: crosslint's dataset layer of it."""
        kinds = records["kind"]
        chosen = [k for i, k in enumerate(KINDS)
                  if i in wanted and (not k.near or near or ruled)
                  and (not k.rule_only or ruled)]
        # Numbered as crosslint numbers the records it reports.
        kept = np.isin(kinds, [k.name for k in chosen])
        number = np.cumsum(kept)
        results = {}
        for kind in chosen:
            fields = fields_of(kind)
            sink, dest = self.parameterAsSink(parameters, kind.sink, context,
                                              fields, kind.wkb, crs)
            if sink is None:
                continue
            rows = np.flatnonzero(kinds == kind.name)
            f = QgsFeature(fields)
            for values, geometry in zip(columns(records, rows, number, kind),
                                        geometries(records, rows, kind)):
                f.setAttributes(values)
                f.setGeometry(geometry)
                if not sink.addFeature(f, QgsFeatureSink.FastInsert):
                    raise QgsProcessingException(tr(
                        "{}: a feature cannot be written: {}").format(
                            kind.layer, sink.lastError()))
            results[kind.sink] = dest
            feedback.pushInfo(tr("{}: {}").format(kind.layer, len(rows)))
        feedback.setProgress(100)
        return results


def columns(r, rows, number, kind):
    """The attribute lists of the records at rows, field by field."""
    def take(name, absent=None):
        if name not in r:  # a column the run has none of
            return [None] * len(rows)
        values = r[name][rows]
        if absent is not None:
            values = np.where(absent(values), None, values.astype(object))
        return values.tolist()

    def shared(values):
        # Values of few kinds as QVariants made once each, which
        # setAttributes takes without converting them record by record.
        made = {}
        out = []
        for v in values:
            q = made.get(v)
            if q is None:
                q = made[v] = QVariant(v) if v is not None else QVariant()
            out.append(q)
        return out

    def null_nan(values):
        return np.isnan(values.astype(float))

    def negative(values):
        return values < 0

    n = len(rows)
    cols = [number[rows].tolist(), [QVariant(kind.name)] * n]
    for side in ("1", "2") if kind.pair else ("1",):
        cols += [shared(take("layer" + side)), take("fid" + side, negative),
                 take("part" + side, negative),
                 take("vertex" + side, negative), take("seg" + side)]
    codes = take("code")  # the end words repeat, the "hs" codes rarely
    cols += [shared(codes) if 4 * len(set(codes)) < n else codes,
             take("location")]
    if kind.near:
        cols += [take("measure"), take("distance", null_nan)]
    if kind.pair:
        cols.append(shared(take("same_feature")))
    cols.append(shared(take("rule")))
    if kind.name == "dangle":
        cols.append(take("length", null_nan))
    return (list(values) for values in zip(*cols))


def geometries(r, rows, kind):
    """The geometries of the records at rows, of the kind's type. Points and
    lines are made from WKB built for all of them at once, which QGIS reads
    faster than it parses WKT; the coordinates are the same doubles."""
    if kind.wkb == QgsWkbTypes.Point:
        yield from from_wkb(1, np.column_stack((r["x"][rows], r["y"][rows])))
        return
    wkts = r["geometry"][rows].tolist()
    if kind.wkb == QgsWkbTypes.LineString:
        # "LINESTRING (x1 y1, x2 y2)" each, as numbers in a row.
        text = " ".join(wkts)
        for word in ("LINESTRING", "(", ")", ","):
            text = text.replace(word, " ")
        yield from from_wkb(2, np.array(text.split(), dtype=float).reshape(
            len(wkts), 4))
        return
    xs, ys = r["x"][rows].tolist(), r["y"][rows].tolist()
    for x, y, wkt in zip(xs, ys, wkts):
        if not math.isnan(x):  # one free end
            yield QgsGeometry.fromMultiPointXY([QgsPointXY(x, y)])
        else:
            yield QgsGeometry.fromWkt(wkt)


def from_wkb(wkb_type, coords):
    """Geometries of a WKB type, 1 (a point) or 2 (a line of two), from
    rows of coordinates."""
    fields = [("order", "u1"), ("type", "<u4")]
    if wkb_type == 2:
        fields.append(("points", "<u4"))
    fields.append(("xy", "<f8", coords.shape[1]))
    records = np.zeros(len(coords), dtype=np.dtype(fields))
    records["order"] = 1  # little-endian
    records["type"] = wkb_type
    if wkb_type == 2:
        records["points"] = 2
    records["xy"] = coords
    size = records.dtype.itemsize
    data = records.tobytes()
    for at in range(0, len(data), size):
        g = QgsGeometry()
        g.fromWkb(data[at:at + size])
        yield g


HELP = """<p>Checks the segments of line and polygon layers exactly, as
crosslint does, and loads one layer per kind of record: crossings,
coalescences, duplicities, free ends, and with a near distance undershoots
and overshoots; under rules also dangles and pseudo-nodes.</p>

<p><b>Input layer</b>: lines or polygons, from any source QGIS reads,
memory layers included; "Selected features only" checks the selection.
<b>More input layers</b> are checked with it as one network (their
selections with "Selected features only, in the more input layers"). Layers
in another CRS are reprojected to the input layer's CRS.</p>

<p><b>Kinds to report</b>: the kinds whose layers are made. <b>Rules</b>:
one rule a line, as crosslint's --rule, such as
<code>no-crossing:roads,rails</code> or <code>no-dangle:roads:5</code>,
naming the layers by their dataset layer name (a file layer) or their
QGIS name; only the records the rules ask for are reported, and their
<code>rule</code> field names the rule.</p>

<p><b>Grid step</b>: coordinates are snapped exactly to this grid before
the check; empty takes crosslint's default for the input layer's CRS
(1e-7 for a geographic CRS, 0.01 for a projected one, 1 without a
CRS). <b>Near distance</b>: free ends are also examined for undershoots
and overshoots within this distance (layer units; 0: none).</p>

<p>Each output layer has the fields of crosslint's dataset output of its
kind: <code>n</code> (the record's number in the report), <code>kind</code>,
the source <code>layer1</code>, <code>fid1</code>, <code>part1</code>,
<code>vertex1</code> and <code>seg1</code> of each segment (and
<code>...2</code> for records of two segments), <code>code</code>,
<code>location</code> (the exact place as WKT), near misses'
<code>measure</code> and <code>distance</code>, <code>same_feature</code>,
<code>rule</code> and dangles' <code>length</code>. Geometries with
invalid rings are checked as they are.</p>"""
