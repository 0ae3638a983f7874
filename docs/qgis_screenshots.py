"""Takes the QGIS plugin's screenshots for docs/qgis.md: the algorithm's
dialog, and its error layers loaded over the network on the QGIS canvas
with the layer tree beside it. Needs a display; headless:

  PYTHONPATH=build/python/site xvfb-run -a -s "-screen 0 1400x1000x24" \\
      /usr/bin/python3 docs/qgis_screenshots.py bench/data/gshhg-h.gpkg \\
      docs/images

The network is the part of the GSHHG file (layers shore, border, river)
around the Potomac (SHOT_EXTENT="XMIN YMIN XMAX YMAX" another),
copied into memory layers.
"""

import os
import sys
import tempfile

from qgis.core import (
    QgsApplication,
    QgsFeatureRequest,
    QgsLayerTreeModel,
    QgsProject,
    QgsRectangle,
    QgsSingleSymbolRenderer,
    QgsSymbol,
    QgsVectorLayer,
    QgsWkbTypes,
)
from qgis.gui import QgsLayerTreeMapCanvasBridge, QgsLayerTreeView, QgsMapCanvas
from qgis.PyQt.QtCore import QSize, Qt
from qgis.PyQt.QtGui import QColor, QImage
from qgis.PyQt.QtWidgets import QSplitter

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXTENT = QgsRectangle(*(float(v) for v in os.environ.get(
    "SHOT_EXTENT", "-78 38 -76 40").split()))
NETWORK = {"shore": ("#5a5a5a", 0.5), "border": ("#9b4f96", 0.6),
           "river": ("#3a7bd5", 0.4)}
# The error layers' looks: marker or line colour, size.
ERRORS = {"Crossings": ("#e41a1c", 2.6), "Coalescences": ("#1b9e77", 1.4),
          "Duplicities": ("#ff7f00", 1.2), "Free ends": ("#111111", 2.0),
          "Undershoots": ("#00a0ff", 1.2), "Overshoots": ("#c51b7d", 1.2)}


def settle(app, rounds=30):
    for _ in range(rounds):
        app.processEvents()


def save(widget, path):
    """The widget as a PNG of few colours, which keeps the file small."""
    image = widget.grab().toImage().convertToFormat(
        QImage.Format_Indexed8, Qt.AutoColor | Qt.ThresholdDither)
    image.save(path, "PNG", 0)


def network(source):
    """The network's layers within the extent, as memory layers."""
    layers = []
    for name, (colour, width) in NETWORK.items():
        disk = QgsVectorLayer("%s|layername=%s" % (source, name), name, "ogr")
        memory = QgsVectorLayer("LineString?crs=EPSG:4326", name, "memory")
        memory.dataProvider().addFeatures(list(disk.getFeatures(
            QgsFeatureRequest().setFilterRect(EXTENT).setNoAttributes())))
        symbol = QgsSymbol.defaultSymbol(QgsWkbTypes.LineGeometry)
        symbol.setColor(QColor(colour))
        symbol.setWidth(width)
        memory.setRenderer(QgsSingleSymbolRenderer(symbol))
        layers.append(memory)
    return layers


def style(layer):
    colour, size = ERRORS.get(layer.name(), ("#000000", 1.0))
    symbol = QgsSymbol.defaultSymbol(layer.geometryType())
    symbol.setColor(QColor(colour))
    if layer.geometryType() == QgsWkbTypes.PointGeometry:
        symbol.setSize(size)
    else:
        symbol.setWidth(size)
    layer.setRenderer(QgsSingleSymbolRenderer(symbol))


def main():
    source, out_dir = sys.argv[1], sys.argv[2]
    profile = tempfile.mkdtemp(prefix="qgis-shots-")
    app = QgsApplication([], True, profile)
    app.initQgis()
    sys.path.append(os.path.join(QgsApplication.pkgDataPath(), "python",
                                 "plugins"))
    sys.path.insert(0, os.path.join(ROOT, "python", "qgis_plugin"))
    from processing.core.Processing import Processing
    Processing.initialize()
    import processing
    from processing.gui.AlgorithmDialog import AlgorithmDialog
    import crosslint
    plugin = crosslint.classFactory(None)
    plugin.initProcessing()

    project = QgsProject.instance()
    layers = network(source)
    project.addMapLayers(layers)
    params = {"INPUT": layers[0].id(),
              "MORE_INPUTS": [layer.id() for layer in layers[1:]],
              "NEAR": 0.001}

    alg = QgsApplication.processingRegistry().createAlgorithmById(
        "crosslint:checklinetopology")
    dialog = AlgorithmDialog(alg, False, None)
    dialog.setParameters(params)
    dialog.resize(960, 660)
    dialog.show()
    settle(app)
    save(dialog, os.path.join(out_dir, "qgis-dialog.png"))
    dialog.close()

    sinks = ["CROSSINGS", "COALESCENCES", "DUPLICITIES", "FREE_ENDS",
             "UNDERSHOOTS", "OVERSHOOTS"]
    res = processing.run("crosslint:checklinetopology", dict(
        params, **{s: "TEMPORARY_OUTPUT" for s in sinks}))
    errors = [res[s] for s in sinks if s in res]
    for layer in errors:
        style(layer)
    root = project.layerTreeRoot()
    group = root.insertGroup(0, "crosslint")
    for layer in errors:
        project.addMapLayer(layer, False)
        group.addLayer(layer)

    window = QSplitter(Qt.Horizontal)
    view = QgsLayerTreeView()
    model = QgsLayerTreeModel(root)
    view.setModel(model)
    canvas = QgsMapCanvas()
    canvas.setCanvasColor(QColor("#fbfbf7"))
    canvas.setDestinationCrs(layers[0].crs())
    bridge = QgsLayerTreeMapCanvasBridge(root, canvas)
    window.addWidget(view)
    window.addWidget(canvas)
    window.setSizes([260, 840])
    window.resize(QSize(1100, 640))
    window.show()
    view.expandAll()
    settle(app)
    canvas.setExtent(EXTENT)
    canvas.refresh()
    canvas.waitWhileRendering()
    settle(app)
    canvas.waitWhileRendering()
    save(window, os.path.join(out_dir, "qgis-layers.png"))
    del bridge, model
    plugin.unload()
    # QGIS's objects are left to the process's end, which tears them down
    # in an order of its own.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
