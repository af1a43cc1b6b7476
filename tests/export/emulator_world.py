# SPDX-License-Identifier: Apache-2.0
"""What dm-emulator's synthetic world sends as radar parameters, as docs/emulator.md states it:
the oracle the export tests compare files with. SI units; the documented precision of each
figure is its tolerance."""

# Per radar: frequency (Hz), the channels' radar constants (dB), calibration noise (dBm) and
# burst power (dBm), and how it transmits.
RADARS = {
    "Harrowfield": {"frequency": 5.625e9, "radconst": (71.2, 71.6),
                    "noise": (-112.4, -112.1), "burst": (84.0, 84.0), "transmit": "hv_sim"},
    "Kestrel Point": {"frequency": 5.61e9, "radconst": (70.4, 70.9),
                      "noise": (-111.8, -111.5), "burst": (83.0, 83.0),
                      "transmit": "horizontal"},
    "Marsh End": None,  # its DM sends no radar parameters
}

# Per programme: the pulse sequence, pulse width (s), pulses per ray, the Nyquist velocity
# (m/s, to 0.01) and whether it is derived, and the unambiguous range (m, to 100 m). A list in
# place of a number holds the rays' values in turn, in the DM's order.
PROGRAMMES = {
    ("Harrowfield", "PPI_0.5"): {"prt_mode": "staggered", "prt": (1.8e-3, 2.1e-3),
                                 "pulse_width": 0.8e-6, "n_samples": 42, "nyquist": 44.41,
                                 "derived": True, "unambiguous_range": 269.8e3},
    ("Harrowfield", "PPI_1.5"): {"prt_mode": "dual", "prf": (1000.0, 800.0),
                                 "ray_prt": [1e-3, 1.25e-3], "pulse_width": 0.5e-6,
                                 "n_samples": [83, 66], "nyquist": 53.30, "derived": False,
                                 "unambiguous_range": [149.9e3, 187.4e3]},
    ("Harrowfield", "PPI_4.0"): {"prt_mode": "dual", "prf": (1200.0, 960.0),
                                 "pulse_width": 0.5e-6, "n_samples": 90, "nyquist": 63.96,
                                 "derived": False, "unambiguous_range": 124.9e3},
    ("Harrowfield", "RHI_225"): {"prt_mode": "fixed", "prt": (312.5e-6,),
                                 "pulse_width": 0.3e-6, "n_samples": 800, "nyquist": 42.64,
                                 "derived": True, "unambiguous_range": 46.8e3},
    ("Kestrel Point", "PPI_0.5"): {"prt_mode": "dual", "prf": (588.0, 504.0),
                                   "pulse_width": 1.0e-6, "n_samples": 45, "nyquist": 47.13,
                                   "derived": False, "unambiguous_range": 254.9e3},
    ("Kestrel Point", "PPI_1.5"): {"prt_mode": "dual", "prf": (900.0, 720.0),
                                   "pulse_width": 0.5e-6, "n_samples": 67, "nyquist": 48.10,
                                   "derived": False, "unambiguous_range": 166.6e3},
}

NYQUIST_TOLERANCE = 0.005 + 1e-9
RANGE_TOLERANCE = 50.0 + 1e-6


def rates(programme):
    """(highest PRF, lowest PRF) in Hz."""
    if "prf" in programme:
        return max(programme["prf"]), min(programme["prf"])
    return 1.0 / min(programme["prt"]), 1.0 / max(programme["prt"])


def per_ray(value, rays):
    """A programme's figure for each of `rays` rays."""
    if isinstance(value, list):
        return [value[k % len(value)] for k in range(rays)]
    return [value] * rays
