"""The plugin: its Processing provider, with or without QGIS's window."""

from qgis.core import QgsApplication

from .provider import CrosslintProvider


class CrosslintPlugin:
    def __init__(self, iface=None):
        self.iface = iface  # None in qgis_process and scripts
        self.provider = None

    def initProcessing(self):
        if self.provider is None:
            self.provider = CrosslintProvider()
            QgsApplication.processingRegistry().addProvider(self.provider)

    def initGui(self):
        self.initProcessing()

    def unload(self):
        if self.provider is not None:
            QgsApplication.processingRegistry().removeProvider(self.provider)
            self.provider = None
