# SPDX-License-Identifier: Apache-2.0
"""A fetched Dataset is plain xarray: it pickles, deep-copies, sorts and selects as one built
from numpy arrays does, and its rays can be put in the order of their angle for a monotonic
index; a sweep whose azimuths repeat keeps every ray."""

import copy
import os
import pathlib
import pickle
import subprocess
import sys

import numpy
import pytest
import xarray

import kd_dm
from conftest import Emulator, program_environment

SITE, SCAN, RHI = "Harrowfield", "PPI_4.0", "RHI_225"
START, END = "2024-06-01T12:00:00Z", "2024-06-01T12:05:00Z"
BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench" / "python"


@pytest.fixture(scope="module")
def volume(dm):
    return dm.volumes(SITE, SCAN, START, END)[0]


def fetched(dm, volume, **options):
    [dataset] = dm.fetch([volume], **options)
    return dataset


def from_numpy(ds):
    """The Dataset `ds` would be if it were built from numpy arrays."""
    def plain(variable):
        return variable.dims, numpy.array(variable.values), variable.attrs

    return xarray.Dataset({name: plain(v) for name, v in ds.data_vars.items()},
                          {name: plain(v) for name, v in ds.coords.items()}, ds.attrs)


OPERATIONS = {
    "pickle": lambda ds: pickle.loads(pickle.dumps(ds)),
    "deepcopy": copy.deepcopy,
    "copy-deep": lambda ds: ds.copy(deep=True),
    "sortby-azimuth": lambda ds: ds.sortby("azimuth"),
    "sortby-time-descending": lambda ds: ds.sortby("time", ascending=False),
    "isel-rays": lambda ds: ds.isel(azimuth=[7, 3, 300], range=slice(10, 20)),
    "where": lambda ds: ds.where(ds.SNRH > 10),
    "mean": lambda ds: ds.mean("azimuth"),
}


@pytest.mark.parametrize("operation", OPERATIONS.values(), ids=OPERATIONS.keys())
def test_a_dataset_behaves_as_one_built_from_numpy_arrays(dm, volume, operation):
    ds = fetched(dm, volume, georef=True)
    xarray.testing.assert_identical(operation(ds), operation(from_numpy(ds)))


def test_a_deep_copy_is_written_apart_from_its_original(dm, volume):
    ds = fetched(dm, volume)
    before = ds.VRADH.values
    for copied in (ds.copy(deep=True), copy.deepcopy(ds)):
        copied.VRADH[0, 0] = 99.0
        assert float(copied.VRADH[0, 0]) == 99.0
    numpy.testing.assert_array_equal(ds.VRADH.values, before)


def test_a_pickled_dataset_opens_where_kd_dm_is_not_installed(dm, volume, tmp_path):
    ds = fetched(dm, volume, order="azimuth")
    path = tmp_path / "sweep.pickle"
    path.write_bytes(pickle.dumps(ds))
    script = ("import pickle, sys\n"
              "ds = pickle.loads(open(sys.argv[1], 'rb').read())\n"
              "assert not [m for m in sys.modules if m.startswith('kd_dm')]\n"
              "print(repr(float(ds.VRADH.sel(azimuth=slice(0, 90)).mean())))\n")
    environment = {key: value for key, value in program_environment().items()
                   if key != "PYTHONPATH"}
    output = subprocess.run([sys.executable, "-c", script, str(path)], check=True,
                            capture_output=True, text=True, env=environment,
                            cwd=tmp_path).stdout
    assert float(output) == float(ds.VRADH.sel(azimuth=slice(0, 90)).mean())


def test_rays_by_azimuth_give_a_monotonic_index(dm, volume):
    acquired = fetched(dm, volume)
    ds = fetched(dm, volume, order="azimuth")
    # The emulator's antenna starts a sweep wherever it is.
    assert not acquired.indexes["azimuth"].is_monotonic_increasing
    assert ds.indexes["azimuth"].is_monotonic_increasing
    assert 0 <= float(ds.azimuth[0]) and float(ds.azimuth[-1]) < 360
    xarray.testing.assert_identical(ds, acquired.sortby("azimuth"))

    quarter = ds.sel(azimuth=slice(0, 90))
    numpy.testing.assert_array_equal(quarter.azimuth, numpy.arange(90) + 0.5)
    nearest = ds.sel(azimuth=90.2, method="nearest")
    assert float(nearest.azimuth) == 90.5
    [row] = numpy.flatnonzero(acquired.azimuth.values == 90.5)
    numpy.testing.assert_array_equal(nearest.VRADH, acquired.VRADH[row])


def test_an_rhi_is_ordered_by_elevation(dm):
    rhi = dm.volumes(SITE, RHI, START, END)[0]
    acquired = fetched(dm, rhi)
    ds = fetched(dm, rhi, order="elevation")
    assert ds.indexes["elevation"].is_monotonic_increasing
    xarray.testing.assert_identical(ds, acquired.sortby("elevation"))
    # Every ray of an RHI has the scan's azimuth: ordered by azimuth, they stay as acquired.
    xarray.testing.assert_identical(fetched(dm, rhi, order="azimuth"), acquired)


@pytest.mark.parametrize("order,error", [
    ("north", kd_dm.InvalidArgumentError),
    ("Azimuth", kd_dm.InvalidArgumentError),
    (1, TypeError),
])
def test_an_unknown_order_is_refused_before_any_transfer(dm, volume, order, error):
    with pytest.raises(error, match="order"):
        dm.fetch([volume], order=order)


@pytest.fixture(scope="module")
def repeated_azimuths(tmp_path_factory):
    """dm-emulator serving a recorded data directory in which the last ten rays of one
    volume's sweep repeat the azimuths of its first ten, as when an antenna goes on past where
    it started (and here leaves ten degrees out): (url, that volume)."""
    folder = tmp_path_factory.mktemp("repeated")
    data = folder / "data"
    subprocess.run([os.environ["KD_DM_EMULATOR"], "--export", str(data), "--from", START,
                    "--to", END], check=True, stderr=subprocess.DEVNULL,
                   env=program_environment())
    sys.path.insert(0, str(BENCH))
    import pure_client  # pylint: disable=import-outside-toplevel

    (folder / "schema").mkdir()
    schema = pure_client.generate_modules(folder / "schema")
    emulator = Emulator("--data", str(data))
    try:
        volume = kd_dm.Session(emulator.url).volumes(SITE, SCAN, START, END)[0]
        path = data / "moments" / volume.id / volume.sweep_id / "V.pb"
        sweep = schema.Sweep()
        sweep.ParseFromString(path.read_bytes())
        rays = volume.scan.rays
        for k in range(10):
            sweep.ray[rays - 10 + k].az_range.CopyFrom(sweep.ray[k].az_range)
        path.write_bytes(sweep.SerializeToString())
        yield emulator.url, volume
    finally:
        emulator.stop()


def test_repeated_azimuths_are_all_kept_in_acquisition_order(repeated_azimuths):
    url, volume = repeated_azimuths
    dm = kd_dm.Session(url)
    acquired = fetched(dm, volume)
    ds = fetched(dm, volume, order="azimuth")
    assert ds.sizes["azimuth"] == volume.scan.rays
    assert ds.indexes["azimuth"].is_monotonic_increasing
    xarray.testing.assert_identical(ds, acquired.isel(
        azimuth=numpy.argsort(acquired.azimuth.values, kind="stable")))

    repeated = acquired.azimuth.values[:10]
    for azimuth in repeated:
        both = ds.sel(azimuth=azimuth)
        assert both.sizes["azimuth"] == 2
        assert both.time.values[0] < both.time.values[1], "the earlier ray first"
    assert ds.sel(azimuth=slice(repeated.min(), repeated.max())).sizes["azimuth"] == 20

    latest = ds.drop_duplicates("azimuth", keep="last")
    assert latest.sizes["azimuth"] == volume.scan.rays - 10
    nearest = latest.sel(azimuth=repeated[3] + 0.1, method="nearest")
    numpy.testing.assert_array_equal(nearest.VRADH, acquired.VRADH[volume.scan.rays - 10 + 3])


def test_open_volumes_refuses_a_sweep_off_its_azimuth_grid(repeated_azimuths):
    url, volume = repeated_azimuths
    ds = kd_dm.open_volumes(url, SITE, SCAN, START, END)
    with pytest.raises(kd_dm.InvalidArgumentError, match=f"volume {volume.id} .* does not fit"):
        ds.VRADH.compute(scheduler="sync")
