# SPDX-License-Identifier: Apache-2.0
"""The radar parameters on the Datasets, under CfRadial's names, from the site information
file of dm-emulator's world (docs/emulator.md)."""

import os
import pickle
import subprocess

import numpy
import pytest

import kd_dm
from conftest import program_environment

START, END = "2024-06-01T12:00:00Z", "2024-06-01T12:10:00Z"
DM_NAMES = {"nyquist_velocity", "unambiguous_range", "n_samples", "prt", "prt_ratio", "prt_mode",
            "pulse_width", "frequency", "polarization_mode", "radar_constant_h",
            "radar_constant_v", "noise_hc", "noise_vc", "current_noise_h", "current_noise_v",
            "xmit_power_h", "xmit_power_v"}
SITE_NAMES = {"radar_beam_width_h", "radar_beam_width_v", "radar_antenna_gain_h",
              "radar_antenna_gain_v"}


@pytest.fixture(scope="module")
def site_info_path(tmp_path_factory):
    path = tmp_path_factory.mktemp("site-info") / "sites.json"
    subprocess.run([os.environ["KD_DM_EMULATOR"], "--write-site-info", str(path)], check=True,
                   env=program_environment())
    return path


@pytest.fixture(scope="module")
def dm(emulator_url):
    with kd_dm.Session(emulator_url) as session:
        yield session


def first_sweep(dm, site, scan, **options):
    volumes = dm.volumes(site, scan, START, END)
    return next(dm.fetch(volumes[:1], **options))


def parameters(dataset):
    return {name for name in dataset.coords if name in DM_NAMES | SITE_NAMES}


@pytest.mark.parametrize("how", ["path on the Session", "file object on fetch"])
def test_site_information_fills_the_gaps(emulator_url, site_info_path, how):
    if how == "path on the Session":
        session = kd_dm.Session(emulator_url, site_info=site_info_path)
        options = {}
    else:
        session = kd_dm.Session(emulator_url)
        options = {"site_info": kd_dm.SiteInformationFile(str(site_info_path))}
    with session:
        marsh = first_sweep(session, "Marsh End", "PPI_0.5", **options)
        harrow = first_sweep(session, "Harrowfield", "PPI_4.0", **options)
    assert parameters(marsh) == SITE_NAMES
    assert float(marsh.radar_beam_width_h) == 1.1
    assert (float(marsh.radar_antenna_gain_h), float(marsh.radar_antenna_gain_v)) == (44.2, 44.1)
    assert float(harrow.radar_beam_width_v) == 0.95
    assert marsh.radar_beam_width_h.attrs["units"] == "degrees"


def test_site_information_file_object(site_info_path, dm):
    information = kd_dm.SiteInformationFile(str(site_info_path))
    marsh = dm.site("Marsh End")
    entry = information.find(marsh)
    assert entry["source"]["NOD"] == "zzmar" and entry["simulated"] is True
    assert information.sites[marsh.id] == entry
    again = pickle.loads(pickle.dumps(information))
    assert again.sites == information.sites


@pytest.mark.parametrize("value, error", [
    (42, TypeError),
    ("/nonexistent/sites.json", kd_dm.InvalidArgumentError),
])
def test_site_information_refusals(emulator_url, value, error):
    with pytest.raises(error):
        kd_dm.Session(emulator_url, site_info=value)


def test_open_volumes_carries_the_site_information(emulator_url, site_info_path):
    dataset = kd_dm.open_volumes(emulator_url, "Marsh End", "PPI_0.5", START, END,
                                 site_info=site_info_path)
    assert float(dataset.radar_beam_width_h) == 1.1
    assert dataset.VRADH.isel(volume_time=0).compute().shape == (360, 1000)
