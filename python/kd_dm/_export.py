# SPDX-License-Identifier: Apache-2.0
"""kd_dm.to_odim and kd_dm.to_cfradial: a fetched sweep as a standard radar file, written by
the export library that kd-dm writes its files with."""

import os
import pathlib

from . import _core
from ._errors import InvalidArgumentError
from ._session import site_information

__all__ = ["to_odim", "to_cfradial"]


def _field_array(variable):
    """The FieldArray (kd_dm._dataset) a field's variable still reads from, or None once its
    values were loaded, written to or replaced."""
    from xarray.core import indexing

    from ._dataset import FieldArray

    data = variable._data  # pylint: disable=protected-access -- the lazy chain xarray built
    while True:
        if isinstance(data, FieldArray):
            return data
        if isinstance(data, indexing.CopyOnWriteArray) and data._copied:  # noqa: SLF001
            return None
        data = getattr(data, "array", None)
        if data is None:
            return None


def _sweep_of(sweep):
    """The kd_dm._core.Sweep that `sweep` is or that a Dataset of Session.fetch() reads from."""
    if isinstance(sweep, _core.Sweep):
        return sweep
    import xarray

    from ._dataset import FIELDS

    if not isinstance(sweep, xarray.Dataset):
        raise TypeError("sweep must be a Dataset of Session.fetch() or a sweep of "
                        f"Session.sweeps(), not {type(sweep).__name__}")
    found = set()
    for name in FIELDS:
        array = _field_array(sweep[name].variable) if name in sweep else None
        if array is None or sweep[name].shape != array.shape:
            raise InvalidArgumentError(
                f"the Dataset's {name} is no longer the DM's sweep as fetched (loaded, pickled, "
                "cut, changed or removed): write the sweep of Session.sweeps() instead, or the "
                "Dataset as Session.fetch() delivered it")
        found.add(id(array.sweep))
    if len(found) != 1:
        raise InvalidArgumentError("the Dataset's fields come from different sweeps")
    return array.sweep


def _write(sweep, path, format_name, site_info):
    if not hasattr(_core, "write_sweep"):
        raise NotImplementedError("this kd_dm was built without the export library "
                                  "(libkd_dm_export), which writes the files")
    sweep = _sweep_of(sweep)
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"path must be a str or path, not {type(path).__name__}")
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    site_info = site_information(site_info)
    return pathlib.Path(_core.write_sweep(sweep, format_name, path, os.path.isdir(path),
                                          site_info))


def to_odim(sweep, path, *, site_info=None):
    """Writes `sweep` as an ODIM_H5 2.4 file (a polar volume; an RHI as an ELEV object) and
    returns the file's path (pathlib.Path).

    sweep is a Dataset as Session.fetch() delivered it (in any ray order: the file holds the
    DM's sweep, rays from north) or a sweep of Session.sweeps(). path is the file to write, or
    an existing directory to write it into under the name kd-dm gives it
    ("<site>_<scan>_<start>.h5"). The file is byte for byte the one kd-dm fetch --odim writes
    for the same volume, and it is written whole or not at all (under a temporary name, then
    renamed).

    site_info (a path or a kd_dm.SiteInformationFile) gives the file its entry for the site:
    identifiers, antenna, losses, and the frequency and radar constants where the DM sends
    none, as the export library writes them; without it the file holds what the DM sends and
    nothing made up.

    Raises InvalidArgumentError for a Dataset whose fields were loaded, written to, cut or
    replaced (the file would not be what it shows) and for a sweep the format cannot hold,
    OSError when the file cannot be written, TypeError for arguments of another type.
    """
    return _write(sweep, path, "ODIM_H5", site_info)


def to_cfradial(sweep, path, *, site_info=None):
    """Writes `sweep` as a CfRadial 1.4 file (NetCDF-4), rays in the order the DM sent them, and
    returns the file's path (pathlib.Path); into an existing directory under the name kd-dm
    gives it ("<site>_<scan>_<start>.nc"). The file is byte for byte the one kd-dm fetch
    --cfradial writes for the same volume. Arguments and errors as for to_odim()."""
    return _write(sweep, path, "CfRadial", site_info)
