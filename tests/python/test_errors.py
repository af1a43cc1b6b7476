# SPDX-License-Identifier: Apache-2.0
"""Failures reach Python as kd_dm.DMError subclasses of the Session's kinds, with what the DM
said; options are checked before any request."""

import builtins

import pytest

import kd_dm


def test_every_kind_is_a_dm_error():
    for cls in (kd_dm.InvalidArgumentError, kd_dm.TransportError, kd_dm.TimeoutError,
                kd_dm.HTTPError, kd_dm.MalformedReplyError, kd_dm.ReplyTooLargeError,
                kd_dm.NotFoundError, kd_dm.CancelledError):
        assert issubclass(cls, kd_dm.DMError)
    assert issubclass(kd_dm.TimeoutError, builtins.TimeoutError)
    assert issubclass(kd_dm.TransportError, ConnectionError)
    assert issubclass(kd_dm.NotFoundError, LookupError)
    assert issubclass(kd_dm.InvalidArgumentError, ValueError)


def test_no_connection_is_a_transport_error(closed_url):
    with pytest.raises(kd_dm.TransportError) as raised:
        kd_dm.Session(closed_url, retries=0).sources()
    assert raised.value.url.startswith(closed_url) and raised.value.status is None


@pytest.mark.parametrize("option", ["timeout", "stall_timeout"])
def test_a_stalled_dm_is_a_timeout(silent_url, option):
    # timeout bounds the connection and every wait for data, as kd-dm's --timeout does.
    dm = kd_dm.Session(silent_url, retries=0, **{option: 0.3})
    with pytest.raises(kd_dm.TimeoutError) as raised:
        dm.sources()
    assert isinstance(raised.value, builtins.TimeoutError)
    assert raised.value.kind == "timeout"


def test_an_error_reply_carries_status_and_the_dms_message(scripted_server):
    server = scripted_server(503, '{"status": 503, "error": "Service Unavailable", '
                                  '"message": "the archive is being rebuilt"}')
    with pytest.raises(kd_dm.HTTPError) as raised:
        kd_dm.Session(server.url, retries=0).sources()
    assert raised.value.status == 503
    assert raised.value.dm_message == "the archive is being rebuilt"
    assert len(server.seen) == 1


def test_a_reply_that_is_no_list_is_malformed(scripted_server):
    server = scripted_server(200, "<html>a login page</html>", "text/html")
    with pytest.raises(kd_dm.MalformedReplyError):
        kd_dm.Session(server.url).sources()


def test_a_volume_the_dm_lacks_fails_alone_with_its_404(emulator_url):
    dm = kd_dm.Session(emulator_url)
    volumes = dm.volumes("Marsh End", "PPI_1.5", "2024-06-01T12:00:00Z", "2024-06-01T12:10:00Z")
    missing = kd_dm.Volume("00000000-0000-0000-0000-000000000000", volumes[0].start,
                           volumes[0].finish, volumes[0].sweep_id, volumes[0].site,
                           volumes[0].scan)
    fetch = dm.fetch([volumes[0], missing, volumes[1]])
    assert next(fetch).attrs["volume_id"] == volumes[0].id
    with pytest.raises(kd_dm.HTTPError) as raised:
        next(fetch)
    assert raised.value.status == 404
    assert raised.value.dm_message == f"no volume '{missing.id}'"
    assert raised.value.volume is missing
    # The fetch goes on with the next volume.
    assert next(fetch).attrs["volume_id"] == volumes[1].id
    assert next(fetch, None) is None


@pytest.mark.parametrize("call,error", [
    (lambda dm: dm.scans("Nowhere"), kd_dm.NotFoundError),
    (lambda dm: dm.volumes("Harrowfield", "PPI_9.9", "2024-06-01", "2024-06-01"),
     kd_dm.NotFoundError),
    (lambda dm: dm.volumes("Harrowfield", "PPI_0.5", "2024-06-03", "2024-06-01"),
     kd_dm.InvalidArgumentError),
], ids=["site", "scan", "reversed-window"])
def test_what_the_dm_does_not_have(emulator_url, call, error):
    with pytest.raises(error) as raised:
        call(kd_dm.Session(emulator_url))
    assert str(raised.value)


def test_a_scan_of_another_site_is_refused(emulator_url):
    dm = kd_dm.Session(emulator_url)
    scan = dm.scans("Marsh End")[0]
    with pytest.raises(kd_dm.InvalidArgumentError, match="belongs to"):
        dm.volumes("Harrowfield", scan, "2024-06-01", "2024-06-01")


@pytest.mark.parametrize("url,options,error", [
    ("ftp://127.0.0.1:1", {}, kd_dm.InvalidArgumentError),
    ("http://127.0.0.1:1", {"timeout": 0}, kd_dm.InvalidArgumentError),
    ("http://127.0.0.1:1", {"timeout": -1}, kd_dm.InvalidArgumentError),
    ("http://127.0.0.1:1", {"connect_timeout": 86400.5}, kd_dm.InvalidArgumentError),
    ("http://127.0.0.1:1", {"stall_timeout": float("nan")}, kd_dm.InvalidArgumentError),
    ("http://127.0.0.1:1", {"deadline": float("inf")}, kd_dm.InvalidArgumentError),
    ("http://127.0.0.1:1", {"timeout": "10"}, TypeError),
    ("http://127.0.0.1:1", {"parallel": 0}, kd_dm.InvalidArgumentError),
    ("http://127.0.0.1:1", {"retries": -1}, kd_dm.InvalidArgumentError),
    ("http://127.0.0.1:1", {"retries": 1.5}, TypeError),
    ("http://127.0.0.1:1", {"headers": {"X-Token": "a\r\nHost: elsewhere"}},
     kd_dm.InvalidArgumentError),
    ("http://127.0.0.1:1", {"headers": ["no colon here"]}, kd_dm.InvalidArgumentError),
    ("http://127.0.0.1:1", {"headers": [7]}, TypeError),
    (b"http://127.0.0.1:1", {}, TypeError),
], ids=["scheme", "timeout-0", "timeout-negative", "connect-over-a-day", "stall-nan",
        "deadline-inf", "timeout-text", "parallel", "retries", "retries-float",
        "header-line-break", "header-form", "header-type", "url-bytes"])
def test_bad_options_are_refused_before_any_request(url, options, error):
    with pytest.raises(error):
        kd_dm.Session(url, **options)


def test_headers_reach_the_dm(scripted_server):
    server = scripted_server(200, '{"sources": []}')
    kd_dm.Session(server.url, headers={"Authorization": "Bearer abc"}).sources()
    kd_dm.Session(server.url, headers=["X-Trace: 7"]).sources()
    assert server.seen[0]["Authorization"] == "Bearer abc"
    assert server.seen[1]["X-Trace"] == "7"


def test_errors_survive_pickling():
    import pickle

    error = kd_dm.HTTPError("the DM answered 404", url="http://127.0.0.1:1/x", status=404,
                            dm_message="no volume 'x'")
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is kd_dm.HTTPError
    assert (copy.status, copy.dm_message, str(copy)) == (404, "no volume 'x'",
                                                          "the DM answered 404")


def test_a_closed_session_refuses_calls(emulator_url):
    dm = kd_dm.Session(emulator_url)
    dm.close()
    with pytest.raises(ValueError, match="closed"):
        dm.sources()
