# SPDX-License-Identifier: Apache-2.0
"""Instants as kd_dm accepts them: datetime, date, numpy.datetime64 or ISO text."""

import calendar
import datetime

import numpy

from . import _core

_NANOS = 1_000_000_000


def to_nanos(value, what):
    """Nanoseconds since 1970-01-01T00:00:00Z of `value`.

    Accepted: ISO text in the forms _core.TIME_FORMS names (with Z or an offset, or a bare
    date); a datetime.datetime (a naive one is read as UTC, as numpy.datetime64 is; an aware
    one is converted); a datetime.date (the start of that UTC day); a numpy.datetime64 (UTC).
    `what` names the argument in error messages.
    """
    if isinstance(value, str):
        nanos = _core.parse_time(value)
        if nanos is None:
            raise ValueError(f"{what} '{value}' is not a time: {_core.TIME_FORMS}")
        return nanos
    if isinstance(value, datetime.datetime):
        if value.utcoffset() is not None:
            value = value.astimezone(datetime.timezone.utc)
        seconds = calendar.timegm(value.timetuple())
        # pandas.Timestamp is a datetime with nanoseconds of its own.
        return seconds * _NANOS + value.microsecond * 1000 + getattr(value, "nanosecond", 0)
    if isinstance(value, datetime.date):
        return calendar.timegm(value.timetuple()) * _NANOS
    if isinstance(value, numpy.datetime64):
        if numpy.isnat(value):
            raise ValueError(f"{what} is NaT, not a time")
        nanos = value.astype("datetime64[ns]")
        if nanos.astype(value.dtype) != value:
            raise ValueError(f"{what} {value} cannot be held as numpy.datetime64[ns]")
        return int(nanos.astype("int64"))
    raise TypeError(f"{what} must be a datetime, date, numpy.datetime64 or ISO text, "
                    f"not {type(value).__name__}")
