# SPDX-License-Identifier: Apache-2.0
"""What the viewer's browser tests share: dm-emulator, `kd-dm view` against it, headless
Chromium driven by Selenium, the record's values of a volume as `kd-dm fetch --csv --georef`
writes them, and a small reader of the PNG screenshots Chromium takes."""

import csv
import os
import re
import struct
import subprocess
import zlib

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ARTEFACTS = os.environ.get("KD_DM_VIEW_ARTEFACTS", os.path.join(os.getcwd(), "artefacts"))


class Emulator:
    """dm-emulator on 127.0.0.1, on `port` (0: a free one), with `arguments`."""

    def __init__(self, port=0, *arguments):
        self.process = subprocess.Popen([os.environ["KD_DM_EMULATOR"], "--port", str(port),
                                         *arguments],
                                        stdout=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()
        if not self.url.startswith("http://127.0.0.1:"):
            self.stop()
            raise RuntimeError(f"dm-emulator did not print its URL but {self.url!r}")
        self.port = int(self.url.rsplit(":", 1)[1])

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


class Viewer:
    """`kd-dm view URL --port 0` and the address it prints."""

    def __init__(self, dm_url, *arguments):
        self.process = subprocess.Popen([os.environ["KD_DM_TOOL"], "view", dm_url, "--port", "0",
                                         *arguments],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.fullmatch(r"kd-dm view: open (http://127\.0\.0\.1:(\d+)/)\n", line)
        if not match:
            self.process.kill()
            raise RuntimeError(f"kd-dm view printed {line!r}: {self.process.stderr.read()}")
        self.url = match.group(1)
        self.port = int(match.group(2))

    def stop(self):
        """Stops it as Ctrl-C does; returns the exit status and standard error."""
        self.process.send_signal(2)
        status = self.process.wait(timeout=20)
        error = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return status, error


@pytest.fixture(scope="module")
def emulator():
    dm = Emulator()
    yield dm
    dm.stop()


@pytest.fixture(scope="module")
def viewer(emulator):
    server = Viewer(emulator.url)
    yield server
    server.stop()


def start_browser():
    """Headless Chromium at a device scale factor of 1, driven by chromedriver."""
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("KD_DM_CHROMIUM", "/usr/bin/chromium")
    for argument in ("--headless=new", "--force-device-scale-factor=1", "--window-size=1200,900",
                     "--force-color-profile=srgb", "--disable-gpu", "--disable-extensions",
                     "--no-first-run", "--disable-dev-shm-usage"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root otherwise
    service = Service(os.environ.get("KD_DM_CHROMEDRIVER", "/usr/bin/chromedriver"))
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(30)
    return driver


@pytest.fixture(scope="module")
def browser():
    driver = start_browser()
    yield driver
    driver.quit()


def record_values(dm_url, site, scan, start, end):
    """The one volume in [start, end) as `kd-dm fetch --csv --georef` decodes it: a list of
    rays, each a list of its bins' rows (dicts of the CSV's columns)."""
    os.makedirs(ARTEFACTS, exist_ok=True)
    path = os.path.join(ARTEFACTS, f"{site}-{scan}-{start}.csv".replace(":", ""))
    subprocess.run([os.environ["KD_DM_TOOL"], "fetch", dm_url, site, scan, start, end,
                    "--csv", path, "--georef"], check=True, stdout=subprocess.DEVNULL)
    with open(path, newline="") as file:
        rows = list(csv.DictReader(file))
    assert len({row["volume"] for row in rows}) == 1, "the window must hold one volume"
    rays = []
    for row in rows:
        if not rays or rays[-1][0]["ray_start"] != row["ray_start"]:
            rays.append([])
        rays[-1].append(row)
    return rays


def read_png(data):
    """The pixels of a non-interlaced 8-bit RGB or RGBA PNG: (width, height, rows of (r, g, b))."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    position = 8
    compressed = b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour_type in (2, 6) and interlace == 0
        elif kind == b"IDAT":
            compressed += body
        position += 12 + length
    channels = 4 if colour_type == 6 else 3
    raw = zlib.decompress(compressed)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            upper_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - upper_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else upper_left
                line[i] = (line[i] + predictor) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows
