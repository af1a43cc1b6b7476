# SPDX-License-Identifier: Apache-2.0
"""Time windows as kd_dm accepts them: datetime, date, numpy.datetime64 or ISO text, read by
the library's one window parser, the one kd-dm reads its START and END with."""

import calendar
import datetime

import numpy

from . import _core
from ._errors import InvalidArgumentError

_NANOS = 1_000_000_000


def _utc_text(nanos, value, what):
    if not -(1 << 63) <= nanos < 1 << 63:
        raise InvalidArgumentError(f"{what} {value} cannot be held as nanoseconds since 1970")
    return _core.format_time(nanos)


def _as_text(value, what):
    """`value` as a text of _core.TIME_FORMS: a date stays a date (datetime.date, or a
    numpy.datetime64 of days), every other instant becomes its UTC time."""
    if isinstance(value, str):
        return value
    if isinstance(value, datetime.datetime):
        if value.utcoffset() is not None:
            value = value.astimezone(datetime.timezone.utc)
        seconds = calendar.timegm(value.timetuple())
        # pandas.Timestamp is a datetime with nanoseconds of its own.
        return _utc_text(seconds * _NANOS + value.microsecond * 1000 +
                         getattr(value, "nanosecond", 0), value, what)
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, numpy.datetime64):
        if numpy.isnat(value):
            raise InvalidArgumentError(f"{what} is NaT, not a time")
        if numpy.datetime_data(value.dtype)[0] == "D":
            return str(value)
        nanos = value.astype("datetime64[ns]")
        if nanos.astype(value.dtype) != value:
            raise InvalidArgumentError(f"{what} {value} cannot be held as numpy.datetime64[ns]")
        return _core.format_time(int(nanos.astype("int64")))
    raise TypeError(f"{what} must be a datetime, date, numpy.datetime64 or ISO text, "
                    f"not {type(value).__name__}")


def window_nanos(start, end):
    """The window [start, end) in nanoseconds since 1970-01-01T00:00:00Z: (start, end).

    Accepted for each: ISO text in the forms _core.TIME_FORMS names (with Z or an offset, or a
    date alone); a datetime.datetime (a naive one is read as UTC, as numpy.datetime64 is; an
    aware one is converted); a datetime.date or a numpy.datetime64 of days (a date alone); any
    other numpy.datetime64 (UTC). A date alone as start is the start of that UTC day, as end
    the end of it, so that the same date as both is the whole day. Raises InvalidArgumentError
    for what is no time or an end before the start, TypeError for another type.
    """
    return _core.parse_time_window(_as_text(start, "start"), _as_text(end, "end"))
