"""Tarvo R-tree on numpy arrays, and crosslint's check of line networks.

The compiled module is tarvo._tarvo; everything it offers is here under the
same names. tarvo.distributed runs the check in tiles on Dask.
"""

from . import _tarvo

__doc__ = _tarvo.__doc__


def _export():
    names = []
    for name in dir(_tarvo):
        if name.startswith("__") and name != "__version__":
            continue
        value = getattr(_tarvo, name)
        # The classes and functions say they are tarvo's, as before the
        # module became a package, so that reprs and pickles name tarvo.X.
        if getattr(value, "__module__", None) == _tarvo.__name__:
            try:
                value.__module__ = __name__
            except (AttributeError, TypeError):
                pass
        globals()[name] = value
        if not name.startswith("_"):
            names.append(name)
    return names


__all__ = _export() + ["distributed"]
del _export


def __getattr__(name):
    # Dask is imported only by those who ask for the distributed check.
    if name == "distributed":
        import importlib
        return importlib.import_module(".distributed", __name__)
    raise AttributeError("module 'tarvo' has no attribute " + repr(name))
