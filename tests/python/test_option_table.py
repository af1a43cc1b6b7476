# SPDX-License-Identifier: Apache-2.0
"""One meaning per word across the three front doors: each row is one value given to kd-dm, to
the C++ Session (through the extension's unchecked constructor, so the library itself refuses)
and to kd_dm.Session, and each refuses it before any request, or all agree on its result."""

import json
import os
import subprocess

import pytest

import kd_dm
from conftest import program_environment
from kd_dm import _core

pytestmark = pytest.mark.skipif("KD_DM_TOOL" not in os.environ, reason="kd-dm is not built")

CLOSED = "http://127.0.0.1:1"
LIBRARY_DEFAULTS = dict(connect_timeout=None, stall_timeout=None, deadline=None, retries=2,
                        parallel=4, headers=[])

# (what, kd-dm's words, the C++ Session's options or URL, Python's keywords or URL)
REFUSED = [
    ("timeout of 0", ["--timeout", "0", "sources", CLOSED],
     dict(connect_timeout=0.0, stall_timeout=0.0), dict(timeout=0)),
    ("negative retries", ["--retries", "-1", "sources", CLOSED], dict(retries=-1),
     dict(retries=-1)),
    ("no parallel transfer", ["--jobs", "0", "sources", CLOSED], dict(parallel=0),
     dict(parallel=0)),
    ("a URL that is not http", ["sources", "ftp://127.0.0.1:1"], "ftp://127.0.0.1:1",
     "ftp://127.0.0.1:1"),
    ("a URL with a query", ["sources", CLOSED + "/?a=b"], CLOSED + "/?a=b", CLOSED + "/?a=b"),
]


def kd_dm_tool(*words):
    return subprocess.run([os.environ["KD_DM_TOOL"], *words], capture_output=True, text=True,
                          env=program_environment(), timeout=120)


def cpp_session(given):
    url, options = (given, {}) if isinstance(given, str) else (CLOSED, given)
    return _core.Session(url, **{**LIBRARY_DEFAULTS, **options})


def python_session(given):
    return kd_dm.Session(given) if isinstance(given, str) else kd_dm.Session(CLOSED, **given)


@pytest.mark.parametrize("what,words,cpp,python", REFUSED, ids=[row[0] for row in REFUSED])
def test_each_front_door_refuses_the_same_values(what, words, cpp, python):
    assert kd_dm_tool(*words).returncode == 2, what
    with pytest.raises(kd_dm.InvalidArgumentError):
        cpp_session(cpp)
    with pytest.raises(kd_dm.InvalidArgumentError):
        python_session(python)


def test_end_before_start_is_refused_alike(emulator_url):
    tool = kd_dm_tool("volumes", emulator_url, "Harrowfield", "PPI_0.5", "2024-06-03",
                      "2024-06-01")
    assert tool.returncode == 2 and "before start" in tool.stderr
    with pytest.raises(kd_dm.InvalidArgumentError, match="before start"):
        _core.parse_time_window("2024-06-03", "2024-06-01")
    with kd_dm.Session(emulator_url) as session, \
            pytest.raises(kd_dm.InvalidArgumentError, match="before start"):
        session.volumes("Harrowfield", "PPI_0.5", "2024-06-03", "2024-06-01")


def test_a_date_alone_is_the_whole_utc_day_everywhere(emulator_url):
    tool = kd_dm_tool("volumes", emulator_url, "Harrowfield", "PPI_0.5", "2024-06-01",
                      "2024-06-01", "--format", "json")
    assert tool.returncode == 0, tool.stderr
    listed = json.loads(tool.stdout)["volumes"]
    start, end = _core.parse_time_window("2024-06-01", "2024-06-01")
    assert end - start == 24 * 3600 * 10**9
    with kd_dm.Session(emulator_url) as session:
        found = session.volumes("Harrowfield", "PPI_0.5", "2024-06-01", "2024-06-01")
    assert len(found) == len(listed) > 0
