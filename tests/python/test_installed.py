# SPDX-License-Identifier: Apache-2.0
"""The installed package: `cmake --install` puts kd_dm into the prefix's Python package folder,
and a Python that only has that folder on its path imports it and reaches the DM, the extension
finding libkd_dm_client.so in the prefix by its relative run path; its metadata gives the
library's version."""

import os
import pathlib
import re
import subprocess
import sys

from conftest import program_environment


def test_the_installed_package_imports_from_the_prefix_alone(tmp_path, emulator_url):
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["KD_DM_BUILD_DIR"],
                    "--prefix", str(prefix)], check=True, stdout=subprocess.DEVNULL,
                   env=program_environment())
    package = prefix / "lib" / "python3" / "dist-packages"
    extension = next((package / "kd_dm").glob("_core*.so"))
    dynamic = subprocess.run(["readelf", "-d", str(extension)], check=True, capture_output=True,
                             text=True, env=program_environment()).stdout
    assert "$ORIGIN/" in dynamic

    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    environment["PYTHONPATH"] = str(package)
    script = ("import sys, importlib.metadata, kd_dm; "
              "print(kd_dm.__file__); print(kd_dm._core.__file__); "
              "print(len(kd_dm.Session(sys.argv[1]).sources())); "
              "print(kd_dm.__version__); print(importlib.metadata.version('kd_dm')); "
              "print(importlib.metadata.distribution('kd_dm')._path)")
    output = subprocess.run([sys.executable, "-c", script, emulator_url], check=True,
                            capture_output=True, text=True, env=environment,
                            cwd=tmp_path).stdout.split()
    assert pathlib.Path(output[0]).is_relative_to(package)
    assert pathlib.Path(output[1]) == extension
    assert output[2] == "3"
    version_header = (pathlib.Path(os.environ["KD_DM_BUILD_DIR"]) / "client" / "include" /
                      "kd_dm_client" / "version.h").read_text()
    library_version = re.search(r'VERSION_STRING "([^"]+)"', version_header).group(1)
    assert output[3] == output[4] == library_version
    assert pathlib.Path(output[5]) == package / f"kd_dm-{library_version}.dist-info"
    maps_script = ("import kd_dm, pathlib; "
                   "print([l.split()[-1] for l in pathlib.Path('/proc/self/maps').read_text()"
                   ".splitlines() if 'libkd_dm_client' in l][0])")
    library = subprocess.run([sys.executable, "-c", maps_script], check=True,
                             capture_output=True, text=True, env=environment).stdout.strip()
    assert pathlib.Path(library).resolve().is_relative_to(prefix.resolve())
