# SPDX-License-Identifier: Apache-2.0
"""kd_dm.to_odim and kd_dm.to_cfradial write the files kd-dm fetch --odim / --cfradial writes
for the same volumes, byte for byte, and refuse a Dataset that no longer shows the DM's sweep."""

import copy
import os
import pickle
import subprocess

import h5py
import netCDF4
import numpy
import pytest

import kd_dm
from conftest import program_environment

SITE, SCAN = "Harrowfield", "PPI_4.0"
START, END = "2024-06-01T12:00:00Z", "2024-06-01T12:15:00Z"
FORMATS = [(kd_dm.to_odim, "--odim", ".h5"), (kd_dm.to_cfradial, "--cfradial", ".nc")]

pytestmark = pytest.mark.skipif("KD_DM_TOOL" not in os.environ,
                                reason="kd-dm is not built, or kd_dm has no export library")


@pytest.fixture(scope="module")
def volumes(dm):
    found = dm.volumes(SITE, SCAN, START, END)
    assert len(found) >= 2
    return found


@pytest.fixture(scope="module")
def written_by_tool(emulator_url, volumes, tmp_path_factory):
    """Per option, the folder kd-dm fetch wrote the window's files into."""
    folders = {}
    for _, option, _ in FORMATS:
        folder = tmp_path_factory.mktemp(option.strip("-"))
        subprocess.run([os.environ["KD_DM_TOOL"], "fetch", emulator_url, SITE, SCAN, START, END,
                        option, str(folder)], check=True, stdout=subprocess.DEVNULL,
                       env=program_environment())
        folders[option] = folder
    return folders


@pytest.mark.parametrize("write, option, extension", FORMATS)
@pytest.mark.parametrize("source", ["dataset", "dataset by azimuth", "deep copy", "sweep"])
def test_the_files_are_those_kd_dm_writes(dm, volumes, written_by_tool, tmp_path, write, option,
                                          extension, source):
    if source == "sweep":
        sweeps = list(dm.sweeps(volumes))
    else:
        order = "azimuth" if source == "dataset by azimuth" else "acquisition"
        sweeps = list(dm.fetch(volumes, order=order))
        if source == "deep copy":
            sweeps = [copy.deepcopy(sweep) for sweep in sweeps]
    expected = sorted(written_by_tool[option].iterdir())
    assert len(expected) == len(volumes)
    paths = [write(sweep, tmp_path) for sweep in sweeps]
    assert sorted(path.name for path in paths) == [path.name for path in expected]
    assert all(path.suffix == extension and path.parent == tmp_path for path in paths)
    for path in paths:
        # Neither format records when the file was made: the bytes compare whole.
        assert path.read_bytes() == (written_by_tool[option] / path.name).read_bytes(), path.name
    # A path that is not a directory is the file itself.
    named = write(sweeps[0], tmp_path / f"named{extension}")
    assert named == tmp_path / f"named{extension}"
    assert named.read_bytes() == paths[0].read_bytes()


def test_the_files_read_back_as_the_dataset(dm, volumes, tmp_path):
    dataset = next(dm.fetch(volumes[:1]))
    velocity = dataset.VRADH.values
    with h5py.File(kd_dm.to_odim(dataset, tmp_path), "r") as odim:
        assert odim["dataset1/data1/what"].attrs["quantity"] == b"VRADH"
    with netCDF4.Dataset(kd_dm.to_cfradial(dataset, tmp_path)) as cfradial:
        vel = cfradial["VEL"][:].filled(numpy.nan)
        numpy.testing.assert_allclose(vel, velocity, rtol=0, atol=1e-6, equal_nan=True)


@pytest.mark.parametrize("change", [
    lambda ds: ds.load(),
    lambda ds: pickle.loads(pickle.dumps(ds)),
    lambda ds: ds.isel(range=slice(0, 10)),
    lambda ds: ds.drop_vars("SNRH"),
    lambda ds: ds.assign(VRADH=ds.VRADH * 2),
], ids=["loaded", "pickled", "cut", "field removed", "field replaced"])
def test_a_dataset_that_no_longer_shows_the_sweep_is_refused(dm, volumes, tmp_path, change):
    dataset = change(next(dm.fetch(volumes[:1])))
    with pytest.raises(kd_dm.InvalidArgumentError, match="no longer the DM's sweep"):
        kd_dm.to_odim(dataset, tmp_path)
    assert list(tmp_path.iterdir()) == []


def test_a_written_field_is_refused(dm, volumes, tmp_path):
    dataset = next(dm.fetch(volumes[:1]))
    dataset.VRADH[0, 0] = 1.0
    with pytest.raises(kd_dm.InvalidArgumentError):
        kd_dm.to_cfradial(dataset, tmp_path)


def test_wrong_arguments_and_unwritable_places(dm, volumes, tmp_path):
    dataset = next(dm.fetch(volumes[:1]))
    with pytest.raises(TypeError):
        kd_dm.to_odim(dataset.VRADH, tmp_path)
    with pytest.raises(TypeError):
        kd_dm.to_odim(dataset, 42)
    with pytest.raises(OSError) as raised:
        kd_dm.to_odim(dataset, tmp_path / "missing" / "file.h5")
    assert raised.value.filename == str(tmp_path / "missing" / "file.h5")
    assert not (tmp_path / "missing").exists()


def text(value):
    return value.decode() if isinstance(value, bytes) else str(value)


def test_site_information_goes_into_the_files(dm, tmp_path, site_info_path):
    # Marsh End's DM sends no radar parameters: the file's frequency and radar constants are
    # the only ones there are.
    [sweep] = dm.fetch(dm.volumes("Marsh End", "PPI_0.5", START, END)[:1])
    with h5py.File(kd_dm.to_odim(sweep, tmp_path / "bare.h5"), "r") as odim:
        assert "NOD:" not in text(odim["what"].attrs["source"])
        assert "beamwH" not in odim["how"].attrs
        assert "radconstH" not in odim["dataset1/how"].attrs
    for site_info in (site_info_path, kd_dm.SiteInformationFile(str(site_info_path))):
        with h5py.File(kd_dm.to_odim(sweep, tmp_path / "informed.h5", site_info=site_info),
                       "r") as odim:
            assert "NOD:zzmar" in text(odim["what"].attrs["source"]).split(",")
            assert odim["how"].attrs["beamwH"] == 1.1
            how = odim["dataset1/how"].attrs
            assert (how["radconstH"], how["radconstV"]) == (70.8, 71.1)
    with netCDF4.Dataset(kd_dm.to_cfradial(sweep, tmp_path / "m.nc",
                                           site_info=site_info_path)) as cfradial:
        assert float(cfradial["radar_beam_width_h"][...]) == 1.1
    with pytest.raises(TypeError):
        kd_dm.to_cfradial(sweep, tmp_path, site_info=3)
