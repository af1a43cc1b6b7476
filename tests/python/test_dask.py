# SPDX-License-Identifier: Apache-2.0
"""kd_dm.open_volumes: a lazy Dataset whose chunks fetch their volumes where Dask computes
them, on a dask.distributed cluster too."""

import os

import numpy
import pytest
import xarray

import kd_dm

SITE, SCAN = "Harrowfield", "PPI_4.0"  # the emulator's smallest scan: 360 rays x 500 bins
# A day: 288 volumes. Under the sanitizers dm-emulator synthesises a day twice in about ten
# minutes, so that build computes the first two hours instead.
DAY_END = "2024-06-01T02:00:00Z" if os.environ.get("KD_DM_SANITIZED") else "2024-06-01"


@pytest.fixture(scope="module")
def cluster():
    """A dask.distributed Client of a LocalCluster of two worker processes on 127.0.0.1."""
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as local, Client(local) as client:
        yield client


def by_azimuth(values, azimuth):
    """The rows of a sweep in acquisition order sorted by their centre azimuth."""
    return values[numpy.argsort(azimuth, kind="stable")]


def test_the_dataset_is_lazy_and_sorted_by_azimuth(emulator_url):
    ds = kd_dm.open_volumes(emulator_url, SITE, SCAN, "2024-06-01T12:00:00Z",
                            "2024-06-01T12:40:00Z", chunks=3)
    assert dict(ds.sizes) == {"volume_time": 8, "azimuth": 360, "range": 500}
    assert ds.VRADH.chunks == ((3, 3, 2), (360,), (500,))
    assert ds.volume_time.dtype == numpy.dtype("datetime64[ns]")
    assert numpy.array_equal(ds.azimuth.values, numpy.arange(360) + 0.5)

    dm = kd_dm.Session(emulator_url)
    volumes = dm.volumes(SITE, SCAN, "2024-06-01T12:00:00Z", "2024-06-01T12:40:00Z")
    assert list(ds.volume_id.values) == [v.id for v in volumes]
    assert numpy.array_equal(ds.volume_time.values, [v.start for v in volumes])
    part = ds.isel(volume_time=slice(2, 5)).compute(scheduler="threads")
    for i, sweep in enumerate(dm.fetch(volumes[2:5])):
        for name in ("VRADH", "DSME", "SNRH"):
            expected = by_azimuth(sweep[name].values, sweep.azimuth.values)
            assert numpy.array_equal(part[name].values[i], expected, equal_nan=True), name
        azimuth = sweep.azimuth.values
        assert numpy.array_equal(part.ray_azimuth.values[i], by_azimuth(azimuth, azimuth))
        assert numpy.array_equal(part.time.values[i], by_azimuth(sweep.time.values, azimuth))


def test_a_sector_sweep_fails_its_chunk(emulator_url):
    # open_volumes refuses an RHI scan before any chunk; its sweeps, all at 225 degrees, stand
    # for a sector scan that the emulator does not have.
    from kd_dm._lazy import fetch_chunk

    volumes = kd_dm.Session(emulator_url).volumes(SITE, "RHI_225", "2024-06-01T12:00:00Z",
                                                  "2024-06-01T12:05:00Z")
    with pytest.raises(kd_dm.InvalidArgumentError,
                       match=f"volume {volumes[0].id} .* does not fit open_volumes' azimuth "
                             "grid: its ray 0 by azimuth is centred at 225.00 degrees"):
        fetch_chunk(emulator_url, {}, volumes)


@pytest.mark.parametrize("chunks,error", [
    (0, kd_dm.InvalidArgumentError),
    (-2, kd_dm.InvalidArgumentError),
    ({"azimuth": 10}, kd_dm.InvalidArgumentError),
    ({"volume_time": 0}, kd_dm.InvalidArgumentError),
    ("big", kd_dm.InvalidArgumentError),
    (2.5, TypeError),
])
def test_chunks_are_numbers_of_whole_volumes_checked_before_any_request(closed_url, chunks,
                                                                          error):
    with pytest.raises(error, match="chunks"):
        kd_dm.open_volumes(closed_url, SITE, SCAN, "2024-06-01", "2024-06-01", chunks=chunks)


def test_only_ppi_scans_are_stacked(emulator_url):
    with pytest.raises(kd_dm.InvalidArgumentError, match="RHI_225' is a RHI scan"):
        kd_dm.open_volumes(emulator_url, SITE, "RHI_225", "2024-06-01", "2024-06-01")


def test_an_empty_window_is_an_empty_dataset(emulator_url):
    ds = kd_dm.open_volumes(emulator_url, SITE, SCAN, "2024-06-03", "2024-06-04")
    assert dict(ds.sizes) == {"volume_time": 0, "azimuth": 360, "range": 500}


def test_a_local_cluster_computes_a_days_mean_as_the_eager_fetch_does(emulator_url, cluster):
    from distributed import get_task_stream

    ds = kd_dm.open_volumes(emulator_url, SITE, SCAN, "2024-06-01", DAY_END, chunks=6)
    assert ds.sizes["volume_time"] == (24 if os.environ.get("KD_DM_SANITIZED") else 288)
    with get_task_stream(cluster) as tasks:
        distributed_mean = ds.VRADH.mean("volume_time").compute()
    workers = {task["worker"] for task in tasks.data}
    assert len(workers) == 2, "both workers computed chunks"

    total = numpy.zeros((360, 500))
    count = numpy.zeros((360, 500))
    dm = kd_dm.Session(emulator_url)
    for sweep in dm.fetch(dm.volumes(SITE, SCAN, "2024-06-01", DAY_END)):
        values = by_azimuth(sweep.VRADH.values, sweep.azimuth.values)
        valued = ~numpy.isnan(values)
        total[valued] += values[valued]
        count += valued
    with numpy.errstate(invalid="ignore"):
        eager_mean = total / count
    assert numpy.array_equal(numpy.isnan(distributed_mean.values), numpy.isnan(eager_mean))
    numpy.testing.assert_allclose(distributed_mean.values, eager_mean, rtol=1e-12, atol=1e-12)
    assert numpy.isfinite(eager_mean).sum() > 1000


def test_a_fetched_dataset_goes_to_a_worker_and_back(emulator_url, cluster):
    dm = kd_dm.Session(emulator_url)
    volumes = dm.volumes(SITE, SCAN, "2024-06-01T12:00:00Z", "2024-06-01T12:05:00Z")
    [ds] = dm.fetch(volumes[:1], georef=True, order="azimuth")
    xarray.testing.assert_identical(cluster.submit(lambda d: d, ds).result(), ds)
    quarter = cluster.submit(lambda d: float(d.VRADH.sel(azimuth=slice(0, 90)).mean()), ds)
    assert quarter.result() == float(ds.VRADH.sel(azimuth=slice(0, 90)).mean())
    chunked = ds.chunk({"azimuth": 90}).SNRH.mean("azimuth").compute()
    numpy.testing.assert_allclose(chunked.values, ds.SNRH.mean("azimuth").values, rtol=1e-12)
