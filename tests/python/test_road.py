# SPDX-License-Identifier: Apache-2.0
"""The road from Python: sites, scans, volumes, Datasets and tables, compared with what the C++
library decodes from the same replies (python_decode_reference)."""

import copy
import dataclasses
import datetime
import gc
import os
import pickle
import subprocess
import threading

import numpy
import pytest

import kd_dm
from conftest import program_environment, thread_count

SITE, SCAN = "Harrowfield", "PPI_4.0"
START, END = "2024-06-01T12:00:00Z", "2024-06-01T12:30:00Z"
NO_DATA = numpy.finfo(numpy.float64).max
TABLE_COLUMNS = {"time": 0, "V": 1, "range": 2, "DSME": 3, "SNR": 4}


@pytest.fixture(scope="module")
def volumes(dm):
    return dm.volumes(SITE, SCAN, START, END)


@pytest.fixture(scope="module")
def reference(emulator_url, tmp_path_factory):
    """Per volume, what the C++ library decodes: table, rays, times, georef."""
    folder = tmp_path_factory.mktemp("reference")
    subprocess.run([os.environ["KD_DM_DECODE_REFERENCE"], emulator_url, SITE, SCAN, START, END,
                    str(folder)], check=True, env=program_environment())
    ids = (folder / "volumes.txt").read_text().split()
    decoded = []
    for i, volume_id in enumerate(ids):
        rays = numpy.fromfile(folder / f"{i}.rays", numpy.float64).reshape(-1, 2)
        count = len(rays)
        table = numpy.fromfile(folder / f"{i}.table", numpy.float64)
        decoded.append({
            "id": volume_id,
            "table_bytes": table.tobytes(),
            "table": table.reshape(5, -1).T,
            "azimuth": rays[:, 0],
            "elevation": rays[:, 1],
            "times": numpy.fromfile(folder / f"{i}.times", numpy.int64).reshape(count, 2),
            "georef": numpy.fromfile(folder / f"{i}.georef", numpy.float64).reshape(5, count, -1),
        })
    return decoded


def test_catalogue_records(dm):
    sites = dm.sources()
    assert [s.name for s in sites] == ["Harrowfield", "Kestrel Point", "Marsh End"]
    site = sites[0]
    assert isinstance(site, kd_dm.Site)
    assert (site.latitude, site.longitude, site.altitude) == (60.9, 24.87, 139.0)
    assert site.type and site.model and site.id

    scans = dm.scans("Harrowfield")
    assert scans == dm.scans(site)
    assert [s.name for s in scans] == ["PPI_0.5", "PPI_1.5", "PPI_4.0", "RHI_225"]
    scan = scans[2]
    assert (scan.mode, scan.fixed_angle, scan.rays, scan.bins) == ("PPI", 4.0, 360, 500)
    assert (scan.range_start, scan.range_step, scan.site_id) == (100.0, 200.0, site.id)
    # An RHI's fixed angle is its azimuth.
    assert (scans[3].mode, scans[3].fixed_angle) == ("RHI", 225.0)
    assert scan.moments == ("V", "DSME", "SNR")


def test_volumes_are_sorted_records_with_datetime64(volumes, reference):
    assert [v.id for v in volumes] == [r["id"] for r in reference]
    assert len(volumes) == 6
    for volume in volumes:
        assert volume.start.dtype == numpy.dtype("datetime64[ns]")
        assert volume.finish.dtype == numpy.dtype("datetime64[ns]")
        assert numpy.datetime64("2024-06-01T12:00") <= volume.start < volume.finish
        assert volume.start < numpy.datetime64("2024-06-01T12:30")
        assert (volume.site.name, volume.scan.name) == (SITE, SCAN)
    starts = [v.start for v in volumes]
    assert starts == sorted(starts)


def test_records_are_plain_values(volumes):
    volume = volumes[0]
    for record in (volume.site, volume.scan, volume):
        assert pickle.loads(pickle.dumps(record)) == record
        assert copy.deepcopy(record) == record
        assert hash(pickle.loads(pickle.dumps(record))) == hash(record)
        with pytest.raises(dataclasses.FrozenInstanceError):
            record.id = "another"
    assert len({*volumes, *volumes[:2]}) == len(volumes)
    assert volumes[0] != volumes[1]


def test_records_built_in_python_reach_the_library_by_name(dm, volumes):
    # Fields given by keyword in an order of their own: the library reads them by name.
    site = dm.site(SITE)
    rebuilt = kd_dm.Site(**{f.name: getattr(site, f.name)
                            for f in reversed(dataclasses.fields(kd_dm.Site))})
    assert dm.scans(rebuilt) == dm.scans(site)
    scan = volumes[0].scan
    fewer_bins = dataclasses.replace(scan, bins=scan.bins - 1)
    with pytest.raises(kd_dm.MalformedReplyError):
        next(dm.fetch([dataclasses.replace(volumes[0], scan=fewer_bins)]))


@pytest.mark.parametrize("start,end", [
    ("2024-06-01T14:00:00+02:00", "2024-06-01T12:30:00.000Z"),
    (datetime.datetime(2024, 6, 1, 12), datetime.datetime(2024, 6, 1, 12, 30)),
    (datetime.datetime(2024, 6, 1, 14, tzinfo=datetime.timezone(datetime.timedelta(hours=2))),
     datetime.datetime(2024, 6, 1, 12, 30, tzinfo=datetime.timezone.utc)),
    (numpy.datetime64("2024-06-01T12:00"), numpy.datetime64("2024-06-01T12:30:00.000000000")),
], ids=["iso-offset", "naive-datetime", "aware-datetime", "datetime64"])
def test_time_forms_name_the_same_window(dm, volumes, start, end):
    assert [v.id for v in dm.volumes(SITE, SCAN, start, end)] == [v.id for v in volumes]


def test_a_date_alone_is_its_whole_utc_day(dm):
    # As kd-dm reads START and END: the same date as both is that whole day.
    by_text = dm.volumes(SITE, SCAN, "2024-06-01", "2024-06-01")
    assert len(by_text) == 288
    assert by_text == dm.volumes(SITE, SCAN, datetime.date(2024, 6, 1), datetime.date(2024, 6, 1))
    assert by_text == dm.volumes(SITE, SCAN, numpy.datetime64("2024-06-01"),
                                 numpy.datetime64("2024-06-01"))
    # A time is an instant, a date alone as end the end of that day.
    assert dm.volumes(SITE, SCAN, "2024-06-01T00:00:00Z", "2024-06-01T00:00:00Z") == []
    assert dm.volumes(SITE, SCAN, "2024-06-01T23:50:00Z", "2024-06-01") == by_text[-2:]


@pytest.mark.parametrize("start,end,error,message", [
    ("12:00", END, kd_dm.InvalidArgumentError, "(?i)start.*'12:00'"),
    (START, "2024-02-30", kd_dm.InvalidArgumentError, "(?i)end.*'2024-02-30'"),
    (numpy.datetime64("NaT"), END, kd_dm.InvalidArgumentError, "start is NaT"),
    (END, START, kd_dm.InvalidArgumentError, "(?i)end.*before.*start"),
    ("2024-06-02", "2024-06-01T12:00:00Z", kd_dm.InvalidArgumentError, "(?i)before.*start"),
    (1717243200, END, TypeError, "start must be"),
], ids=["no-time", "no-date", "nat", "reversed", "reversed-date", "number"])
def test_what_is_no_window_is_refused_before_any_request(closed_url, start, end, error,
                                                          message):
    with pytest.raises(error, match=message):
        kd_dm.Session(closed_url, retries=0).volumes(SITE, SCAN, start, end)


def test_datasets_are_sweeps_in_the_xradar_layout(dm, volumes):
    datasets = list(dm.fetch(volumes, georef=True))
    assert [d.attrs["volume_id"] for d in datasets] == [v.id for v in volumes]
    ds = datasets[0]
    assert dict(ds.sizes) == {"azimuth": 360, "range": 500}
    assert set(ds.data_vars) == {"VRADH", "DSME", "SNRH"}
    for name in ("azimuth", "elevation", "time", "range", "latitude", "longitude", "altitude",
                 "x", "y", "z", "gate_latitude", "gate_longitude", "crs"):
        assert name in ds.coords, name
    assert ds.time.dtype == numpy.dtype("datetime64[ns]")
    assert ds.x.dims == ds.gate_latitude.dims == ds.VRADH.dims == ("azimuth", "range")
    assert ds.VRADH.dtype == numpy.float64
    assert ds.VRADH.attrs == {
        "standard_name": "radial_velocity_of_scatterers_away_from_instrument",
        "long_name": "radial velocity of scatterers away from instrument",
        "units": "m/s",
        "grid_mapping": "crs"}
    assert ds.DSME.attrs["units"] == "degrees"
    assert ds.DSME.attrs["long_name"] == "the DM's moment DSME, an angle in degrees from 0 to 360"
    assert "standard_name" not in ds.DSME.attrs
    assert ds.SNRH.attrs["units"] == "dB"
    assert (float(ds.latitude), float(ds.longitude), float(ds.altitude)) == (60.9, 24.87, 139.0)
    assert ds.attrs["site"] == SITE and ds.attrs["scan"] == SCAN
    assert ds.attrs["time_coverage_start"].startswith("2024-06-01T12:0")
    assert str(ds.sweep_mode.values) == "azimuth_surveillance"
    [plain] = dm.fetch(volumes[:1])
    assert not {"x", "gate_latitude", "crs"} & set(plain.coords)
    assert "grid_mapping" not in plain.VRADH.attrs


def test_the_grid_mapping_takes_x_and_y_to_each_gates_latitude_and_longitude(dm, volumes):
    import pyproj

    [ds] = dm.fetch(volumes[:1], georef=True)
    assert ds.crs.attrs["grid_mapping_name"] == "azimuthal_equidistant"
    assert (ds.x.attrs["standard_name"], ds.y.attrs["standard_name"]) == (
        "projection_x_coordinate", "projection_y_coordinate")
    crs = pyproj.CRS.from_cf(ds[ds.VRADH.attrs["grid_mapping"]].attrs)
    to_geographic = pyproj.Transformer.from_crs(crs, crs.geodetic_crs, always_xy=True)
    longitude, latitude = to_geographic.transform(ds.x.values, ds.y.values)
    # 1e-9 degrees is a tenth of a millimetre.
    numpy.testing.assert_allclose(latitude, ds.gate_latitude.values, rtol=0, atol=1e-9)
    numpy.testing.assert_allclose(longitude, ds.gate_longitude.values, rtol=0, atol=1e-9)
    assert to_geographic.transform(0.0, 0.0) == pytest.approx((24.87, 60.9), abs=1e-12)


def test_a_georeferenced_dataset_reads_back_from_netcdf(dm, volumes, tmp_path):
    import netCDF4

    [ds] = dm.fetch(volumes[:1], georef=True, order="azimuth")
    ds.to_netcdf(tmp_path / "sweep.nc")
    with netCDF4.Dataset(tmp_path / "sweep.nc") as written:
        assert written["VRADH"].grid_mapping == "crs"
        assert written["crs"].grid_mapping_name == "azimuthal_equidistant"
        assert written["crs"].longitude_of_projection_origin == 24.87
        assert set(written["VRADH"].coordinates.split()) >= {"gate_latitude", "gate_longitude"}
        numpy.testing.assert_array_equal(written["VRADH"][:].filled(numpy.nan), ds.VRADH.values)


def test_dataset_values_are_the_cpp_decode(dm, volumes, reference):
    for ds, expected in zip(dm.fetch(volumes, georef=True), reference, strict=True):
        table = expected["table"]
        for name, column in (("VRADH", "V"), ("DSME", "DSME"), ("SNRH", "SNR")):
            values = table[:, TABLE_COLUMNS[column]]
            values = numpy.where(values == NO_DATA, numpy.nan, values)
            assert numpy.array_equal(ds[name].values.ravel(), values, equal_nan=True), name
        assert numpy.isnan(ds.VRADH.values).any() and not numpy.isnan(ds.SNRH.values).any()
        assert numpy.array_equal(numpy.tile(ds.range.values, 360), table[:, 2])
        assert numpy.array_equal(ds.azimuth.values, expected["azimuth"])
        assert numpy.array_equal(ds.elevation.values, expected["elevation"])
        start, end = expected["times"].T
        assert numpy.array_equal(ds.time.values.astype(numpy.int64), start + (end - start) // 2)
        # The table holds each ray's start in whole seconds.
        assert numpy.array_equal(numpy.repeat(start // 10**9, 500).astype(float), table[:, 0])
        for axis, name in enumerate(("x", "y", "z", "gate_latitude", "gate_longitude")):
            assert numpy.array_equal(ds[name].values, expected["georef"][axis]), name
        # A part of a field is the same part of the whole.
        assert numpy.array_equal(ds.VRADH[10:12, 100:].values, ds.VRADH.values[10:12, 100:],
                                 equal_nan=True)


def test_tables_are_the_cpp_tables_bit_for_bit_without_a_copy(dm, volumes, reference):
    tables = list(dm.tables(volumes))
    gc.collect()
    for table, expected in zip(tables, reference, strict=True):
        assert table.dtype == numpy.float64 and table.shape == (360 * 500, 5)
        assert isinstance(table.base, kd_dm._core.TableMatrix)
        assert table.base.address == table.__array_interface__["data"][0]
        assert table.base.shape == table.shape
        assert not table.flags.owndata and table.flags.f_contiguous
        assert table.tobytes(order="F") == expected["table_bytes"]
    # The arrays keep their matrices: views outlive the array they were taken from.
    column = tables[0][:, 1]
    del tables
    gc.collect()
    assert column.tobytes() == reference[0]["table"][:, 1].tobytes()


def test_sweeps_share_their_samples_read_only(dm, volumes):
    sweep = next(iter(dm.sweeps(volumes[:1])))
    samples = sweep.samples("V")
    assert samples.dtype == numpy.uint16 and samples.shape == (360, 500)
    assert samples.base is sweep and not samples.flags.writeable
    gain, offset = 0.01, -327.68
    valued = samples != 0
    assert numpy.allclose(sweep.values("V")[valued], offset + gain * samples[valued], atol=1e-9)


def test_sample_views_keep_their_volume_while_later_ones_are_decoded(dm, volumes):
    # The fetch decodes later volumes into records nothing holds any more; a view holds its
    # sweep, so its samples stay its own volume's through this fetch and the next.
    moments = ("V", "DSME", "SNR")
    views = [sweep.samples(moment) for sweep in dm.sweeps(volumes) for moment in moments]
    copies = [numpy.array(sweep.samples(moment))
              for sweep in dm.sweeps(volumes) for moment in moments]
    assert len(views) == len(copies) == len(moments) * len(volumes) >= 12
    for view, copy in zip(views, copies):
        assert numpy.array_equal(view, copy)
    addresses = {view.__array_interface__["data"][0] for view in views}
    assert len(addresses) == len(views)


def test_rows_from_north_start_at_the_ray_over_north(dm, volumes):
    # The emulator's rays are whole degrees starting wherever the antenna was.
    for sweep in dm.sweeps(volumes[:2]):
        rows = sweep.rows_from_north()
        starts = sweep.ray_arrays()["azimuth_start"]
        assert rows.rays.dtype == numpy.intp
        assert (rows.start, rows.covers_north) == (0.0, True)
        assert numpy.array_equal(starts[rows.rays], numpy.arange(360.0))
        rays, start, covers_north = rows
        assert rays is rows.rays and start == 0.0 and covers_north


def test_an_rhi_has_no_row_over_north(dm):
    rhi = dm.volumes(SITE, "RHI_225", START, END)[:1]
    rows = next(iter(dm.sweeps(rhi))).rows_from_north()
    assert (rows.start, rows.covers_north) == (225.0, False)
    assert numpy.array_equal(rows.rays, numpy.arange(len(rows.rays))), "ties keep the DM's order"


def test_a_list_of_several_scans_is_fetched_in_its_order(dm, volumes):
    other = dm.volumes("Marsh End", "PPI_1.5", START, "2024-06-01T12:10:00Z")
    mixed = [volumes[0], *other, volumes[1]]
    datasets = list(dm.fetch(mixed))
    assert [d.attrs["volume_id"] for d in datasets] == [v.id for v in mixed]
    assert [d.sizes["range"] for d in datasets] == [500, 800, 800, 500]


def test_a_fetch_left_early_stops_and_frees_the_session(dm, volumes):
    threads = thread_count()
    fetch = dm.fetch(volumes)
    next(fetch)
    with pytest.raises(RuntimeError, match="busy with a fetch"):
        dm.sources()
    fetch.close()
    assert thread_count() == threads
    assert next(fetch, None) is None
    assert len(dm.sources()) == 3
    with dm.fetch(volumes) as fetch:
        next(fetch)
    del fetch
    gc.collect()
    assert thread_count() == threads
    assert len(dm.sources()) == 3


def test_threads_take_turns_on_one_session(dm, volumes, reference):
    results = {}

    def work(name):
        results[name] = [t.tobytes(order="F") for t in dm.tables(volumes[:3])]
        results[name + " sites"] = len(dm.sources())

    workers = [threading.Thread(target=work, args=(name,)) for name in ("a", "b", "c")]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    for name in ("a", "b", "c"):
        assert results[name] == [r["table_bytes"] for r in reference[:3]]
        assert results[name + " sites"] == 3
