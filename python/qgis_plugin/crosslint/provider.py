"""The Processing provider crosslint."""

import os

from qgis.PyQt.QtGui import QIcon
from qgis.core import QgsProcessingProvider

from .check_algorithm import CheckLineTopology
from .clean_algorithm import CleanLines

HERE = os.path.dirname(__file__)


class CrosslintProvider(QgsProcessingProvider):
    def id(self):
        return "crosslint"

    def name(self):
        return "crosslint"

    def longName(self):
        return "crosslint: exact checks of line and polygon networks"

    def icon(self):
        return QIcon(os.path.join(HERE, "icon.svg"))

    def loadAlgorithms(self):
        self.addAlgorithm(CheckLineTopology())
        self.addAlgorithm(CleanLines())
