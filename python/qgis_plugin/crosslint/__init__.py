"""crosslint's Processing provider for QGIS."""


def classFactory(iface):
    from .plugin import CrosslintPlugin

    return CrosslintPlugin(iface)
