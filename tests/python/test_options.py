# SPDX-License-Identifier: Apache-2.0
"""The options table of docs/options.md against kd_dm: every keyword of kd_dm.Session has its
row, with Python's default and a docstring that says the same; the time window row's rule
holds; and the words mean what kd-dm's do."""

import inspect
import pathlib
import re

import pytest

import kd_dm
from kd_dm import _core

OPTIONS = pathlib.Path(__file__).resolve().parents[2] / "docs" / "options.md"


def option_rows():
    """{Python keyword: the row's cells by column name} of the table whose header names
    Python."""
    lines = OPTIONS.read_text().splitlines()
    header = next(i for i, line in enumerate(lines) if line.startswith("|") and "Python" in line)
    columns = [cell.strip() for cell in lines[header].strip("|").split("|")]
    python = next(name for name in columns if name.startswith("Python"))
    rows = {}
    for line in lines[header + 2:]:
        if not line.startswith("|"):
            break
        cells = dict(zip(columns, (cell.strip() for cell in line.strip("|").split("|"))))
        for keyword in re.findall(r"`(\w+)`", cells[python]):
            rows[keyword] = cells
    return rows


def documented_default(cells):
    """The row's default as a number of seconds or a count; None for "none" or "—"."""
    found = re.fullmatch(r"(\d+(?:\.\d+)?)( s)?", cells["default"])
    return float(found.group(1)) if found else None


SESSION_KEYWORDS = [name for name in inspect.signature(kd_dm.Session).parameters
                    if name != "url"]


@pytest.mark.parametrize("keyword", SESSION_KEYWORDS)
def test_every_session_keyword_has_its_row_and_its_default(keyword):
    rows = option_rows()
    assert keyword in rows, f"docs/options.md has no row for kd_dm.Session's {keyword}"
    documented = documented_default(rows[keyword])
    signature_default = inspect.signature(kd_dm.Session).parameters[keyword].default
    # None leaves the option to the library, whose defaults kd-dm and the C++ Session share.
    actual = _core.default_options().get(keyword) if signature_default is None else \
        signature_default
    assert actual == documented, keyword
    entry = re.search(rf"^ *{keyword}: (.*?)(?=^ *\w+:|\n\n)", kd_dm.Session.__doc__,
                      re.MULTILINE | re.DOTALL)
    assert entry, f"kd_dm.Session's docstring says nothing of {keyword}"
    if documented is not None:
        assert f"default {documented:g}" in entry.group(1), keyword


def test_the_window_row_names_the_arguments_of_volumes_and_open_volumes():
    rows = option_rows()
    for name in ("start", "end"):
        assert name in rows
        for function in (kd_dm.Session.volumes, kd_dm.open_volumes):
            assert name in inspect.signature(function).parameters


def test_timeout_sets_both_waits_and_each_knob_wins_for_its_part():
    def waits(**options):
        resolved = kd_dm.Session("http://127.0.0.1:1", **options)._options
        return resolved["connect_timeout"], resolved["stall_timeout"]

    assert waits() == (None, None)
    assert waits(timeout=2) == (2.0, 2.0)
    assert waits(timeout=2, stall_timeout=60) == (2.0, 60.0)
    assert waits(timeout=2, connect_timeout=5) == (5.0, 2.0)


@pytest.mark.parametrize("option,accepted,refused", [
    ("timeout", [0.001, 86400], [0, -1, 86400.001]),
    ("connect_timeout", [0.001, 86400], [0, 86401]),
    ("stall_timeout", [0.001, 86400], [0, 86401]),
    ("deadline", [0.001, 86400], [0, 86401]),
    ("retries", [0, 100], [-1, 101]),
    ("parallel", [1, 64], [0, 65]),
])
def test_bounds_are_kd_dms(option, accepted, refused):
    # kd-dm's --timeout, --retries and --jobs take the same ranges.
    for value in accepted:
        kd_dm.Session("http://127.0.0.1:1", **{option: value})
    for value in refused:
        with pytest.raises(kd_dm.InvalidArgumentError, match=option):
            kd_dm.Session("http://127.0.0.1:1", **{option: value})
