"""Times the QGIS algorithm crosslint:checklinetopology against crosslint
on the same GIS file, and QGIS's feature iteration apart.

Run by bench/qgis_check.sh, which builds the tree; by hand:

  PYTHONPATH=BUILD/python/site /usr/bin/python3 bench/qgis_check.py \\
      CROSSLINT FILE.gpkg RUNS [OUTPUT.md]

Each round runs, alternately: crosslint writing its GeoPackage of records
(-f gpkg), the algorithm in this process with every layer of FILE as input
and its outputs as temporary (memory) layers, and the algorithm's reading
alone (QGIS's feature iteration with the geometries turned into the check's
arrays) and QGIS's bare iteration (features with their geometries, nothing
done with them). It prints each run's wall time with /proc/loadavg, then
the medians and the algorithm's ratio to crosslint.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

from qgis.core import (  # noqa: E402
    QgsApplication,
    QgsFeatureRequest,
    QgsProcessingFeedback,
    QgsVectorLayer,
)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SINKS = ["CROSSINGS", "COALESCENCES", "DUPLICITIES", "FREE_ENDS"]


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0:3]


class Log(QgsProcessingFeedback):
    """Keeps the algorithm's own lines (its phases' times)."""

    def __init__(self):
        super().__init__()
        self.lines = []

    def pushInfo(self, info):
        self.lines.append(info)


def main():
    crosslint, source, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    table = sys.argv[4] if len(sys.argv) > 4 else None
    profile = tempfile.mkdtemp(prefix="qgis-bench-")
    app = QgsApplication([], False, profile)
    app.initQgis()
    sys.path.append(os.path.join(QgsApplication.pkgDataPath(), "python",
                                 "plugins"))
    sys.path.insert(0, os.path.join(ROOT, "python", "qgis_plugin"))
    from processing.core.Processing import Processing
    Processing.initialize()
    import processing
    import crosslint as plugin_package
    from crosslint.segments import Segments
    plugin = plugin_package.classFactory(None)
    plugin.initProcessing()

    from osgeo import ogr
    ds = ogr.Open(source)
    names = [ds.GetLayer(i).GetName() for i in range(ds.GetLayerCount())]
    ds = None
    uris = ["%s|layername=%s" % (source, n) for n in names]
    out = os.path.join(profile, "crosslint.gpkg")

    def run_crosslint():
        subprocess.run([crosslint, "-q", "-f", "gpkg", "--overwrite", "-o",
                        out, source], check=True)

    log = Log()

    def run_algorithm():
        log.lines.clear()
        res = processing.run("crosslint:checklinetopology", dict(
            INPUT=uris[0], MORE_INPUTS=uris[1:],
            **{s: "TEMPORARY_OUTPUT" for s in SINKS}), feedback=log)
        run_algorithm.records = sum(v.featureCount() for v in res.values())

    def run_reading():
        segs = Segments()
        for i, uri in enumerate(uris):
            layer = QgsVectorLayer(uri, names[i], "ogr")
            for f in layer.getFeatures(QgsFeatureRequest().setNoAttributes()):
                g = f.geometry()
                if not g.isNull():
                    segs.add(i, f.id(), bytes(g.asWkb()))
        segs.arrays()
        run_reading.rows = segs.pairs

    def run_iteration():
        for i, uri in enumerate(uris):
            layer = QgsVectorLayer(uri, names[i], "ogr")
            for f in layer.getFeatures(QgsFeatureRequest().setNoAttributes()):
                f.geometry()

    steps = [("crosslint -f gpkg", run_crosslint),
             ("algorithm", run_algorithm),
             ("reading (iteration + arrays)", run_reading),
             ("bare iteration", run_iteration)]
    for _, step in steps:  # one untimed run of each
        step()
    times = {name: [] for name, _ in steps}
    for r in range(runs):
        for name, step in steps:
            t = time.perf_counter()
            step()
            s = time.perf_counter() - t
            times[name].append(s)
            print("run %d %-30s %7.2f s  load %s" % (r + 1, name, s,
                                                     " ".join(load())))
        print("      algorithm's lines: " + "; ".join(
            line for line in log.lines if " s" in line))
    base = statistics.median(times[steps[0][0]])
    lines = ["| step | median s | ratio to crosslint |", "|---|---:|---:|"]
    for name, _ in steps:
        m = statistics.median(times[name])
        lines.append("| %s | %.2f | %.2f |" % (name, m, m / base))
    lines.append("")
    lines.append("%d vertex pairs, %d records; load after: %s" % (
        run_reading.rows, run_algorithm.records, " ".join(load())))
    print("\n".join(lines))
    if table:
        with open(table, "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
