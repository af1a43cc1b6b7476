# SPDX-License-Identifier: Apache-2.0
"""kd-dm view in headless Chromium against dm-emulator: what the page draws and reads out is
the record's, the timeline plays, DM failures show and pass, and the server answers only its
own routes for its own names."""

import http.client
import json
import math
import os
import subprocess
import time
import urllib.parse

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from conftest import ARTEFACTS, Emulator, Viewer, read_png, record_values

BACKGROUND = (0x1D, 0x21, 0x26)
SITE, SCAN = "Harrowfield", "PPI_0.5"
# The page's window and volume, and the one-volume window the record is read with.
WINDOW = ("2024-06-01T12:00:00Z", "2024-06-01T13:00:00Z")
SHOWN = ("2024-06-01T12:30:00Z", "2024-06-01T12:35:00Z")
# Zoomed in so far that a gate is some pixels wide: the pointer and the screenshot, each placed
# to a pixel, hit the gate meant.
ZOOM = 16


def deep_link(viewer, **extra):
    view = {"site": SITE, "scan": SCAN, "field": "V", "start": WINDOW[0], "end": WINDOW[1],
            "time": SHOWN[0], **extra}
    return viewer.url + "#" + "&".join(f"{k}={v}" for k, v in view.items())


def wait_ready(browser, timeout=30):
    WebDriverWait(browser, timeout).until(
        lambda b: b.find_element(By.ID, "ppi").get_attribute("data-state") == "ready")


def save_screenshot(browser, name):
    os.makedirs(ARTEFACTS, exist_ok=True)
    path = os.path.join(ARTEFACTS, name)
    browser.save_screenshot(path)
    with open(path, "rb") as file:
        return read_png(file.read())


def colour_of(maps, field, colour_range, value):
    """colour_maps.h's ColourStep and table, as the API hands them to the page."""
    table = maps[field]["colours"]
    low, high = colour_range
    place = (value - low) / (high - low)
    if maps[field]["cyclic"]:
        step = math.floor((place - math.floor(place)) * len(table) + 0.5) % len(table)
    else:
        step = math.floor(min(max(place * (len(table) - 1), 0), len(table) - 1) + 0.5)
    hex_colour = table[step]
    return tuple(int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))


def get(viewer, path, host=None, method="GET"):
    connection = http.client.HTTPConnection("127.0.0.1", viewer.port, timeout=30)
    own = f"127.0.0.1:{viewer.port}"
    connection.request(method, path, headers={"Host": own if host is None else host})
    reply = connection.getresponse()
    body = reply.read()
    connection.close()
    return reply, body


def page_geometry(browser):
    """The canvas's size and place on the page and its metres per pixel."""
    return browser.execute_script("""
        const canvas = document.getElementById('ppi');
        const box = canvas.getBoundingClientRect();
        return {width: canvas.width, height: canvas.height, left: box.left, top: box.top,
                cssWidth: box.width, cssHeight: box.height};""")


def gate_targets(rays, geometry, range_step, max_range, centre):
    """Gates whose centre pixel and its eight neighbours all lie inside the gate, away from the
    rings, spokes and text drawn over the sweep: (ray, bin, px, py) of some with a velocity and
    some without."""
    width, height = geometry["width"], geometry["height"]
    metres = max_range / (min(width, height) / 2) / ZOOM
    cx, cy = centre
    with_value, without = [], []
    for ray_index, ray in enumerate(rays):
        azimuth = float(ray[0]["azimuth"])
        if min(abs(azimuth - a) for a in range(0, 361, 30)) < 4 or 10 < azimuth % 30 < 20:
            continue
        for bin_index in range(0, len(ray), 7):
            row = ray[bin_index]
            rng = float(row["range"])
            if min(rng % 50000, 50000 - rng % 50000) < 3000:
                continue
            x = rng * math.sin(math.radians(azimuth))
            y = rng * math.cos(math.radians(azimuth))
            px = math.floor((x - cx) / metres + width / 2)
            py = math.floor((cy - y) / metres + height / 2)
            if not (10 < px < width - 10 and 60 < py < height - 10):  # under the title
                continue
            inside = True
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    gx = cx + (px + dx + 0.5 - width / 2) * metres
                    gy = cy - (py + dy + 0.5 - height / 2) * metres
                    a = math.degrees(math.atan2(gx, gy)) % 360
                    r = math.hypot(gx, gy)
                    if abs(a - azimuth) > 0.4 or abs(r - rng) > 0.4 * range_step:
                        inside = False
            if inside:
                (with_value if row["v"] else without).append((ray_index, bin_index, px, py))
    if len(with_value) < 6 or len(without) < 3:
        return None
    step_with = len(with_value) // 6
    step_without = len(without) // 3
    return with_value[::step_with][:6] + without[::step_without][:3]


def view_of_an_echo_edge(rays, geometry, range_step, max_range):
    """A centre of the view where gates with and without a velocity meet, and its targets."""
    for ray in rays[::7]:
        for bin_index in range(80, len(ray) - 40, 9):
            if ray[bin_index]["v"] and not ray[bin_index + 30]["v"]:
                centre = (float(ray[bin_index + 15]["x"]), float(ray[bin_index + 15]["y"]))
                targets = gate_targets(rays, geometry, range_step, max_range, centre)
                if targets:
                    return centre, targets
    raise AssertionError("the volume shows no edge of an echo")


def test_deep_link_draws_and_reads_out_the_records_values(browser, viewer, emulator):
    rays = record_values(emulator.url, SITE, SCAN, *SHOWN)
    bins = len(rays[0])
    range_step = float(rays[0][1]["range"]) - float(rays[0][0]["range"])
    max_range = float(rays[0][0]["range"]) + range_step * (bins - 0.5)
    browser.get(deep_link(viewer))
    wait_ready(browser)
    geometry = page_geometry(browser)
    assert geometry["width"] == geometry["cssWidth"] and geometry["height"] == geometry["cssHeight"]
    centre, targets = view_of_an_echo_edge(rays, geometry, range_step, max_range)

    browser.get("about:blank")
    browser.get(deep_link(viewer, zoom=ZOOM, x=centre[0] / 1000, y=centre[1] / 1000))
    wait_ready(browser)
    assert f"zoom={ZOOM}" in browser.execute_script("return location.hash")
    assert page_geometry(browser) == geometry
    maps = json.loads(get(viewer, "/api/colour-maps")[1])
    header = browser.execute_script(
        "return document.getElementById('time-label').textContent")
    assert header.startswith("2024-06-01T12:30:")

    width, height, pixels = save_screenshot(browser, "deep-link-velocity.png")
    canvas = browser.find_element(By.ID, "ppi")
    colour_range = browser.execute_script(
        "return window.kdViewState.sweep.header.field.colourRange")
    for ray_index, bin_index, px, py in targets:
        row = rays[ray_index][bin_index]
        ActionChains(browser).move_to_element_with_offset(
            canvas, px - geometry["width"] // 2, py - geometry["height"] // 2).perform()
        readout = browser.find_element(By.ID, "readout")
        assert (readout.get_attribute("data-ray"), readout.get_attribute("data-bin")) == \
            (str(ray_index), str(bin_index)), (row, px, py)
        text = readout.text
        assert f"{float(row['azimuth']):.2f}°" in text
        assert f"{float(row['range']) / 1000:.3f} km" in text
        assert f"{float(row['lat']):.4f}°" in text and f"{float(row['lon']):.4f}°" in text
        ray_time = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(float(row["ray_start"])))
        assert ray_time in text
        colour = pixels[round(geometry["top"]) + py][round(geometry["left"]) + px]
        if row["v"]:
            assert float(readout.get_attribute("data-value")) == pytest.approx(float(row["v"]),
                                                                              abs=1e-6)
            assert f"{float(row['v']):.2f} m/s" in text
            assert colour == colour_of(maps, "V", colour_range, float(row["v"])), (row, px, py)
        else:
            assert readout.get_attribute("data-value") == ""
            assert "no value" in text
            assert colour == BACKGROUND, (row, px, py)


def test_fields_and_rhi_draw(browser, viewer):
    for field in ("SNR", "DSME"):
        browser.get(deep_link(viewer, field=field))
        wait_ready(browser)
        save_screenshot(browser, f"field-{field}.png")
        assert browser.find_element(By.ID, "field").get_attribute("value") == field
    browser.get(deep_link(viewer, scan="RHI_225"))
    wait_ready(browser)
    _, _, pixels = save_screenshot(browser, "rhi-velocity.png")
    assert "RHI_225" in browser.find_element(By.ID, "status").text


def test_play_advances_the_timeline_and_back_returns(browser, viewer):
    browser.get(deep_link(viewer))
    wait_ready(browser)
    time_slider = browser.find_element(By.ID, "time")
    first = int(time_slider.get_attribute("value"))
    browser.find_element(By.ID, "ppi").click()
    browser.find_element(By.ID, "ppi").send_keys(" ")  # space plays
    seen = {first}
    deadline = time.monotonic() + 30
    while len(seen) < 4 and time.monotonic() < deadline:
        seen.add(int(time_slider.get_attribute("value")))
        time.sleep(0.05)
    browser.find_element(By.ID, "play").click()
    assert len(seen) >= 4, seen
    assert browser.find_element(By.ID, "play").get_attribute("aria-pressed") == "false"

    # Steps with the arrow keys are views of their own: back returns to the one before.
    wait_ready(browser)
    before = browser.execute_script("return location.hash")
    browser.find_element(By.ID, "ppi").send_keys("\ue014")  # right arrow
    WebDriverWait(browser, 30).until(lambda b: b.execute_script("return location.hash") != before)
    browser.back()
    WebDriverWait(browser, 30).until(lambda b: b.execute_script("return location.hash") == before)
    wait_ready(browser)
    assert browser.find_element(By.ID, "time-label").text in before.replace("%3A", ":")


def test_dm_failure_shows_its_error_and_the_page_recovers(browser):
    dm = Emulator()
    server = Viewer(dm.url)
    try:
        browser.get(deep_link(server))
        wait_ready(browser)
        dm.stop()
        # A volume the page has not fetched yet.
        browser.execute_script("""
            const slider = document.getElementById('time');
            slider.value = String(Number(slider.max));
            slider.dispatchEvent(new Event('input'));""")
        WebDriverWait(browser, 30).until(
            lambda b: b.find_element(By.ID, "ppi").get_attribute("data-state") == "error")
        status = browser.find_element(By.ID, "status")
        assert "error" in status.get_attribute("class")
        assert "127.0.0.1" in status.text or "connect" in status.text.lower(), status.text
        save_screenshot(browser, "dm-stopped.png")
        # The controls still work while the DM is away, and once it is back the page is too.
        dm = Emulator(port=int(dm.url.rsplit(":", 1)[1]))
        browser.execute_script("""
            const slider = document.getElementById('time');
            slider.value = String(Number(slider.max) - 1);
            slider.dispatchEvent(new Event('input'));""")
        wait_ready(browser)
        assert "error" not in browser.find_element(By.ID, "status").get_attribute("class")
    finally:
        status, error = server.stop()
        dm.stop()
    assert status == 0, error
    assert "kd-dm view: stopped" in error


def test_the_dms_texts_stay_text(browser, emulator, tmp_path):
    """A DM whose site name is markup: the page shows the markup as text and runs none of it."""
    mirror = tmp_path / "mirror"
    subprocess.run([os.environ["KD_DM_TOOL"], "download", emulator.url, SITE, SCAN, *SHOWN,
                    str(mirror)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    name = '<img id="injected" src="x" onerror="window.injected = 1"><b>Harrowfield</b>'
    sources = json.loads((mirror / "sources.json").read_text())
    for source in sources["sources"]:
        if source["name"] == SITE:
            source["name"] = name
    (mirror / "sources.json").write_text(json.dumps(sources))
    dm = Emulator(0, "--data", str(mirror))
    server = Viewer(dm.url)
    try:
        browser.get(server.url + "#" + "&".join(
            f"{k}={urllib.parse.quote(v, safe='')}" for k, v in
            {"site": name, "scan": SCAN, "start": SHOWN[0], "end": SHOWN[1]}.items()))
        wait_ready(browser)
        assert browser.find_element(By.CSS_SELECTOR, "#site option:checked").text == name
        assert name in browser.find_element(By.ID, "status").text
        assert browser.find_elements(By.ID, "injected") == []
        assert browser.execute_script("return window.injected") is None
    finally:
        server.stop()
        dm.stop()


REFUSED = [
    # (method, path, Host or None for the server's own, status)
    ("GET", "/", "rebound.invalid:{port}", 403),
    ("GET", "/api/sites", "rebound.invalid:{port}", 403),
    ("GET", "/api/sites", "127.0.0.1:1", 403),
    ("GET", "/api/sites", "", 403),
    ("POST", "/api/sites", None, 405),
    ("DELETE", "/", None, 405),
    ("GET", "/api", None, 404),
    ("GET", "/api/nothing", None, 404),
    ("GET", "/api/sites/x/scans/y", None, 404),
    ("GET", "/api/sweeps/a-volume/RAW", None, 404),
    ("GET", "/api/sweeps/never-listed/V", None, 404),
    ("GET", "/http://127.0.0.1:1/sources", None, 404),
    ("GET", "/../../etc/passwd", None, 404),
    ("GET", "/api/scans/x/volumes?start=soon&end=later", None, 400),
]


@pytest.mark.parametrize("method,path,host,status", REFUSED)
def test_refuses_foreign_hosts_and_other_routes(viewer, method, path, host, status):
    reply, body = get(viewer, path, None if host is None else host.format(port=viewer.port), method)
    assert reply.status == status, body
    assert "default-src 'none'" in reply.getheader("Content-Security-Policy")


def test_own_names_and_cacheable_sweeps(viewer):
    for host in (f"127.0.0.1:{viewer.port}", f"localhost:{viewer.port}", f"[::1]:{viewer.port}"):
        reply, body = get(viewer, "/", host)
        assert reply.status == 200 and b'id="ppi"' in body
    sites = json.loads(get(viewer, "/api/sites")[1])
    site = next(s for s in sites if s["name"] == SITE)
    scans = json.loads(get(viewer, f"/api/sites/{site['id']}/scans")[1])
    scan = next(s for s in scans if s["name"] == SCAN)
    volumes = json.loads(get(viewer, f"/api/scans/{scan['id']}/volumes?start={SHOWN[0]}"
                                     f"&end={SHOWN[1]}")[1])
    assert len(volumes) == 1
    reply, body = get(viewer, f"/api/sweeps/{volumes[0]['id']}/V")
    assert reply.status == 200
    assert "immutable" in reply.getheader("Cache-Control")
    assert body[:4] == b"KDVS"
    gates = scan["rays"] * scan["bins"]
    header_bytes = len(body) - 2 * gates
    assert header_bytes < 16 * 1024 + 20 * scan["rays"], header_bytes
    connection = http.client.HTTPConnection("127.0.0.1", viewer.port, timeout=30)
    connection.request("GET", f"/api/sweeps/{volumes[0]['id']}/V",
                       headers={"If-None-Match": reply.getheader("ETag")})
    again = connection.getresponse()
    again.read()
    assert again.status == 304
