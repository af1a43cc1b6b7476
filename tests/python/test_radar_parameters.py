# SPDX-License-Identifier: Apache-2.0
"""The radar parameters on the Datasets, under CfRadial's names, against what dm-emulator's
world sends (docs/emulator.md), and the site information file filling its gaps."""

import pickle

import numpy
import pytest

import kd_dm

START, END = "2024-06-01T12:00:00Z", "2024-06-01T12:10:00Z"
DM_NAMES = {"nyquist_velocity", "unambiguous_range", "n_samples", "prt", "prt_ratio", "prt_mode",
            "pulse_width", "frequency", "polarization_mode", "radar_constant_h",
            "radar_constant_v", "noise_hc", "noise_vc", "current_noise_h", "current_noise_v",
            "xmit_power_h", "xmit_power_v"}
SITE_NAMES = {"radar_beam_width_h", "radar_beam_width_v", "radar_antenna_gain_h",
              "radar_antenna_gain_v"}


def first_sweep(dm, site, scan, **options):
    volumes = dm.volumes(site, scan, START, END)
    return next(dm.fetch(volumes[:1], **options))


def parameters(dataset):
    return {name for name in dataset.coords if name in DM_NAMES | SITE_NAMES}


# The emulator's world: per site and programme, the scalar parameters the DM sends (or the
# library derives), within the tolerance its table states them to.
SWEEP_CASES = [
    ("Harrowfield", "PPI_4.0", {
        "nyquist_velocity": (63.96, 0.005), "unambiguous_range": (124.9e3, 50),
        "n_samples": (90, 0), "prt": (1 / 1200, 1e-12), "prt_ratio": (0.8, 1e-12),
        "pulse_width": (0.5e-6, 1e-15), "frequency": (5.625e9, 0),
        "radar_constant_h": (71.2, 1e-9), "radar_constant_v": (71.6, 1e-9),
        "noise_hc": (-112.4, 1e-9), "noise_vc": (-112.1, 1e-9),
        "xmit_power_h": (84.0, 1e-9), "xmit_power_v": (84.0, 1e-9)},
     {"prt_mode": "dual", "polarization_mode": "hv_sim"}),
    ("Harrowfield", "PPI_0.5", {
        "nyquist_velocity": (44.41, 0.005), "prt": (1.8e-3, 1e-12), "prt_ratio": (6 / 7, 1e-12),
        "n_samples": (42, 0), "pulse_width": (0.8e-6, 1e-15)},
     {"prt_mode": "staggered"}),
    ("Kestrel Point", "PPI_1.5", {
        "nyquist_velocity": (48.10, 0.005), "n_samples": (67, 0), "frequency": (5.61e9, 0),
        "radar_constant_h": (70.4, 1e-9), "radar_constant_v": (70.9, 1e-9)},
     {"prt_mode": "dual", "polarization_mode": "horizontal"}),
]


@pytest.mark.parametrize("site, scan, numbers, texts", SWEEP_CASES,
                         ids=[f"{site} {scan}" for site, scan, _, _ in SWEEP_CASES])
def test_sweep_parameters_are_the_dms(dm, site, scan, numbers, texts):
    dataset = first_sweep(dm, site, scan)
    assert parameters(dataset) == DM_NAMES
    for name, (value, tolerance) in numbers.items():
        assert dataset[name].ndim == 0, name
        assert abs(float(dataset[name]) - value) <= tolerance, (name, float(dataset[name]))
    for name, value in texts.items():
        assert dataset[name].item() == value
    for channel in "hv":
        noise = float(dataset[f"current_noise_{channel}"])
        assert abs(noise - float(dataset[f"noise_{channel}c"])) <= 0.3 + 1e-9
    # Sent, the Nyquist velocity is not marked derived; derived, it says so.
    derived = "derived" in dataset.nyquist_velocity.attrs.get("comment", "")
    assert derived == (scan == "PPI_0.5")
    assert dataset.nyquist_velocity.attrs["units"] == "m/s"
    # A field's DataArray carries them, for tools that take one.
    assert "nyquist_velocity" in dataset.VRADH.coords


def test_per_ray_values_follow_the_rays(dm):
    # Harrowfield's PPI_1.5 alternates its PRF ray by ray, the first at 1000 Hz.
    acquired = first_sweep(dm, "Harrowfield", "PPI_1.5")
    by_azimuth = first_sweep(dm, "Harrowfield", "PPI_1.5", order="azimuth")
    for dataset in (acquired, by_azimuth):
        assert dataset.prt.dims == ("azimuth",)
        assert set(numpy.unique(dataset.prt.values)) == {1e-3, 1.25e-3}
        assert set(numpy.unique(dataset.n_samples.values)) == {66, 83}
        assert dataset.n_samples.dtype == numpy.int64
        assert dataset.nyquist_velocity.ndim == 0
        assert abs(float(dataset.nyquist_velocity) - 53.30) <= 0.005
        assert dataset.prt_mode.item() == "dual"
    numpy.testing.assert_array_equal(acquired.prt.values[:4], [1e-3, 1.25e-3, 1e-3, 1.25e-3])
    numpy.testing.assert_array_equal(acquired.n_samples.values[:2], [83, 66])
    # Sorting moves the values with their rays.
    rows = numpy.argsort(acquired.azimuth.values, kind="stable")
    numpy.testing.assert_array_equal(by_azimuth.prt.values, acquired.prt.values[rows])


def test_a_site_that_sends_none_has_none(dm):
    dataset = first_sweep(dm, "Marsh End", "PPI_0.5")
    assert parameters(dataset) == set()
    assert not any("nyquist" in name or "prt" in name for name in dataset.variables)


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
    # The file's facts where the DM sends none; without a PRF no Nyquist velocity is made up.
    assert parameters(marsh) == SITE_NAMES | {"frequency", "radar_constant_h",
                                              "radar_constant_v"}
    assert float(marsh.frequency) == 5.64e9
    assert (float(marsh.radar_constant_h), float(marsh.radar_constant_v)) == (70.8, 71.1)
    assert float(marsh.radar_beam_width_h) == 1.1
    assert (float(marsh.radar_antenna_gain_h), float(marsh.radar_antenna_gain_v)) == (44.2, 44.1)
    # Where both give one, the DM's wins.
    assert (float(harrow.radar_constant_h), float(harrow.radar_constant_v)) == (71.2, 71.6)
    assert float(harrow.radar_beam_width_v) == 0.95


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
