# SPDX-License-Identifier: Apache-2.0
"""What the Python tests share: dm-emulator on a free port of 127.0.0.1, and loopback servers
that misbehave."""

import http.server
import os
import socket
import subprocess
import threading

import pytest

import kd_dm


def program_environment():
    """The environment for programs that are not Python: without the sanitizer runtime that a
    sanitizer build preloads into the interpreter (its programs carry their own)."""
    return {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}


class Emulator:
    """dm-emulator on a free port of 127.0.0.1 with `arguments` (its synthetic world by
    default), stopped by stop()."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen([os.environ["KD_DM_EMULATOR"], "--port", "0",
                                         *arguments],
                                        stdout=subprocess.PIPE, text=True,
                                        env=program_environment())
        self.url = self.process.stdout.readline().strip()
        if not self.url.startswith("http://127.0.0.1:"):
            self.stop()
            raise RuntimeError(f"dm-emulator did not print its URL but {self.url!r}")

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


@pytest.fixture(scope="session")
def emulator_url():
    emulator = Emulator()
    yield emulator.url
    emulator.stop()


@pytest.fixture(scope="session")
def site_info_path(tmp_path_factory):
    """The emulator's site information file, as dm-emulator --write-site-info writes it."""
    path = tmp_path_factory.mktemp("site-info") / "sites.json"
    subprocess.run([os.environ["KD_DM_EMULATOR"], "--write-site-info", str(path)], check=True,
                   env=program_environment())
    return path


@pytest.fixture(scope="module")
def dm(emulator_url):
    """A Session on the emulator, one per test module."""
    with kd_dm.Session(emulator_url) as session:
        yield session


@pytest.fixture
def silent_url():
    """A server that accepts connections and never answers."""
    listener = socket.create_server(("127.0.0.1", 0))
    accepted = []
    stop = threading.Event()

    def accept():
        listener.settimeout(0.05)
        while not stop.is_set():
            try:
                accepted.append(listener.accept()[0])
            except OSError:
                pass

    thread = threading.Thread(target=accept)
    thread.start()
    yield f"http://127.0.0.1:{listener.getsockname()[1]}"
    stop.set()
    thread.join()
    for connection in accepted:
        connection.close()
    listener.close()


@pytest.fixture
def closed_url():
    """A loopback port where nothing listens."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"http://127.0.0.1:{port}"


class ScriptedServer:
    """Answers every GET with `status`, `content_type` and `body`, and keeps the requests'
    headers in `seen`."""

    def __init__(self, status, body, content_type="application/json"):
        self.seen = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (the base class's name)
                server.seen.append(dict(self.headers))
                payload = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"

    def stop(self):
        self.httpd.shutdown()
        self.thread.join()
        self.httpd.server_close()


@pytest.fixture
def scripted_server():
    """scripted_server(status, body): a ScriptedServer, stopped after the test."""
    servers = []

    def start(status, body, content_type="application/json"):
        servers.append(ScriptedServer(status, body, content_type))
        return servers[-1]

    yield start
    for server in servers:
        server.stop()


def thread_count():
    """The threads of this process, C++ ones included."""
    return len(os.listdir("/proc/self/task"))
