#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""kd-dm view's page in headless Chromium against dm-emulator, on loopback: how long the first
PPI of a 360 x 1000 sweep takes from navigation, how long a prefetched next volume takes to
show, the frame rate of play over a window of 24 volumes, and the bytes a field's sweep reply
takes per gate. Figures, not a test: it prints them and checks nothing.

    bench/view/view_bench.py --build build [--rounds 5]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "view"))
os.environ.setdefault("KD_DM_VIEW_ARTEFACTS", "/tmp/kd-dm-view-bench")

from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build tree")
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    os.environ["KD_DM_EMULATOR"] = os.path.join(options.build, "dm_emulator", "dm-emulator")
    os.environ["KD_DM_TOOL"] = os.path.join(options.build, "tools", "kd-dm", "kd-dm")
    import conftest  # the tests' emulator, viewer and browser set-up

    dm = conftest.Emulator()
    browser = conftest.start_browser()
    window = ("2024-06-01T10:00:00Z", "2024-06-01T12:00:00Z")  # 24 volumes
    link = ("#site=Harrowfield&scan=PPI_0.5&field=V"
            f"&start={window[0]}&end={window[1]}&time={window[0]}")
    ready = lambda b: b.execute_script("return document.getElementById('ppi').dataset.state") == "ready"
    try:
        # The emulator warmed: every volume of the window read once by another client.
        subprocess.run([os.environ["KD_DM_TOOL"], "fetch", dm.url, "Harrowfield", "PPI_0.5",
                        *window], check=True, stdout=subprocess.DEVNULL)
        first_cold, first_warm = [], []
        for _ in range(options.rounds):
            viewer = conftest.Viewer(dm.url)  # nothing cached in the server
            for figures in (first_cold, first_warm):
                browser.get("about:blank")
                browser.execute_cdp_cmd("Network.clearBrowserCache", {})
                browser.get(viewer.url + link)
                WebDriverWait(browser, 30).until(ready)
                figures.append(browser.execute_script("return window.kdViewStatistics.firstReady"))
            viewer.stop()

        viewer = conftest.Viewer(dm.url)
        browser.get(viewer.url + link)
        WebDriverWait(browser, 30).until(ready)
        next_shows = []
        for _ in range(options.rounds):
            time.sleep(1.0)  # the prefetch done
            browser.execute_script("window.kdViewStatistics.shows = []")
            browser.find_element("id", "ppi").send_keys("\ue014")
            WebDriverWait(browser, 30).until(
                lambda b: b.execute_script("return window.kdViewStatistics.shows.length") > 0)
            next_shows.append(browser.execute_script("return window.kdViewStatistics.shows[0]"))

        def play_round():
            browser.execute_script("""
                window.kdViewState.playing = false;
                document.getElementById('speed').value = '30';
                window.kdViewStatistics.shows = [];""")
            start = time.monotonic()
            browser.find_element("id", "play").click()
            WebDriverWait(browser, 60).until(
                lambda b: b.execute_script("return window.kdViewStatistics.shows.length") >= 24)
            elapsed = time.monotonic() - start
            browser.find_element("id", "play").click()
            shows = browser.execute_script("return window.kdViewStatistics.shows.slice(0, 24)")
            return 24 / elapsed, shows

        browser.get("about:blank")
        browser.execute_cdp_cmd("Network.clearBrowserCache", {})
        browser.get(viewer.url + link)
        WebDriverWait(browser, 30).until(ready)
        fps_first, _ = play_round()       # fetching as it plays, 4 volumes ahead
        fps_again, shows = play_round()   # the window in the page's cache
        draws = browser.execute_script("return window.kdViewStatistics.draws")

        volumes = json.load(urllib.request.urlopen(
            viewer.url + "api/scans/" + browser.execute_script("return window.kdViewState.scan.id") +
            f"/volumes?start={window[0]}&end={window[1]}"))
        sizes = {}
        for field in ("V", "DSME", "SNR"):
            with urllib.request.urlopen(f"{viewer.url}api/sweeps/{volumes[0]['id']}/{field}") as r:
                sizes[field] = len(r.read())
        viewer.stop()
    finally:
        browser.quit()
        dm.stop()

    gates = 360 * 1000
    median = statistics.median
    print(f"first PPI of 360 x 1000 from navigation, server cache cold: median "
          f"{median(first_cold):.0f} ms (min {min(first_cold):.0f}, max {max(first_cold):.0f}) "
          f"over {len(first_cold)} runs")
    print(f"first PPI, server cache warm (browser cache cleared): median {median(first_warm):.0f} ms")
    print(f"prefetched next volume shown: median {median(next_shows):.1f} ms "
          f"(max {max(next_shows):.1f}) over {len(next_shows)} steps")
    print(f"play over 24 volumes asked at 30/s: {fps_first:.1f} frames/s on the first loop "
          f"(fetching ahead), {fps_again:.1f} frames/s on the second (page cache)")
    print(f"drawing one frame ({browser_size(draws)}): median {median(draws):.1f} ms")
    for field, size in sizes.items():
        print(f"{field} sweep reply: {size} bytes, {size / gates:.4f} bytes per gate "
              f"({size - 2 * gates} bytes besides the samples)")


def browser_size(draws):
    return f"{len(draws)} frames, canvas as the test window's"


if __name__ == "__main__":
    main()
