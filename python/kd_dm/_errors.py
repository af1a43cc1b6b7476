# SPDX-License-Identifier: Apache-2.0
"""The errors of kd_dm: one DMError class, a subclass for each kind of failure."""

import builtins

__all__ = [
    "DMError",
    "InvalidArgumentError",
    "TransportError",
    "TimeoutError",
    "HTTPError",
    "MalformedReplyError",
    "ReplyTooLargeError",
    "NotFoundError",
    "CancelledError",
]


class DMError(Exception):
    """A call to the DM failed; str(error) says what happened and what to check.

    Attributes:
        kind: the kind of failure in words ("timeout", "http status", ...), the same for every
            instance of a subclass.
        url: the URL of the request that failed, or None when it failed before any request.
        status: the HTTP status the DM answered with, or None when there was no answer.
        dm_message: the DM's own text from its error reply ("message"), or None.
        volume: for an error raised by a fetch, the Volume that failed; otherwise None.
    """

    kind = "dm"

    def __init__(self, message, *, url=None, status=None, dm_message=None, volume=None):
        super().__init__(message)
        self.url = url
        self.status = status
        self.dm_message = dm_message
        self.volume = volume


class InvalidArgumentError(DMError, ValueError):
    """Refused before any request: a URL that is not http(s), a window that ends before it
    starts, a scan too large to hold."""

    kind = "invalid argument"


class TransportError(DMError, ConnectionError):
    """No connection to the DM, a connection reset, a TLS failure."""

    kind = "transport"


class TimeoutError(DMError, builtins.TimeoutError):  # pylint: disable=redefined-builtin
    """Connecting took longer than the Session's timeout, a transfer received nothing for
    stall_timeout seconds, or a request ran past its deadline."""

    kind = "timeout"


class HTTPError(DMError):
    """The DM answered with a status other than 2xx: see .status and .dm_message."""

    kind = "http status"


class MalformedReplyError(DMError):
    """A reply that does not read as what was asked for (a damaged or truncated sweep, a
    document that is not the list asked for)."""

    kind = "malformed reply"


class ReplyTooLargeError(DMError):
    """A reply larger than the Session accepts."""

    kind = "reply too large"


class NotFoundError(DMError, LookupError):
    """The DM has no site or scan of that name."""

    kind = "not found"


class CancelledError(DMError):
    """The call was cancelled."""

    kind = "cancelled"


_BY_KIND = {
    cls.kind: cls
    for cls in (
        InvalidArgumentError,
        TransportError,
        TimeoutError,
        HTTPError,
        MalformedReplyError,
        ReplyTooLargeError,
        NotFoundError,
        CancelledError,
    )
}


def _from_core(kind, message, url, status, dm_message):
    """The exception for an error of the library (called by kd_dm._core)."""
    cls = _BY_KIND.get(kind, DMError)
    return cls(message, url=url or None, status=status or None, dm_message=dm_message or None)


def _from_export(kind, message, path):
    """The exception for an error of the export library (called by kd_dm._core): what the
    caller asked for that cannot be written is an InvalidArgumentError; a file system that
    refuses the file is an OSError naming the file, as Python's own file functions raise."""
    if kind in ("invalid argument", "unsupported sweep"):
        return InvalidArgumentError(message)
    error = OSError(message)
    error.filename = path
    return error
