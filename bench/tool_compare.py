"""Used by the bench/run_*.sh scripts that set a benchmark program next to
command-line tools. Times command lines as whole processes (best of three by wall time: wall,
user+sys CPU, peak RSS) and prints a table with library/tool ratios.

    from tool_compare import compare
    compare({"extract/library": [...], "extract/ffmpeg": [...]},
            modes=["extract"], tools=["ffmpeg"])

Run names are "<mode>/<who>"; "<mode>/library" is compared with each tool.

x264_params_of(path) reads the settings x264 wrote into a file the library
encoded, so that ffmpeg's libx264 runs at the same rate control.
"""
import os
import re
import subprocess
import sys
import time


def measure(argv, repeats=3):
    best = None
    for _ in range(repeats):
        started = time.monotonic()
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, ru = os.wait4(proc.pid, 0)
        wall = time.monotonic() - started
        err = proc.stderr.read().decode(errors="replace")
        if status != 0:
            sys.exit(f"failed: {' '.join(argv)}\n{err}")
        row = (wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0)
        best = row if best is None or row[0] < best[0] else best
    return best


# The x264 option names that fix the work of an encode beyond the preset and
# tune both sides pass, and their names in ffmpeg's -x264-params.
_X264_RATE_OPTIONS = {"keyint": "keyint", "keyint_min": "min-keyint", "bitrate": "bitrate",
                      "vbv_maxrate": "vbv-maxrate", "vbv_bufsize": "vbv-bufsize", "crf": "crf"}


def x264_params_of(path):
    """The keyframe interval, rate control and VBV of the x264 stream in
    `path`, read from the options text x264 writes into every stream, as an
    ffmpeg -x264-params value (x264enc's defaults differ from libx264's: a
    constant 2048 kbit/s against CRF 23)."""
    with open(path, "rb") as f:
        found = re.search(rb"x264 - core .*? options: ([^\x00]*)", f.read())
    if not found:
        sys.exit(f"no x264 options in {path}")
    options = dict(o.split("=", 1) for o in found.group(1).decode("ascii", "replace").split() if "=" in o)
    return ":".join(f"{name}={options[key]}" for key, name in _X264_RATE_OPTIONS.items() if key in options)


def compare(runs, modes, tools):
    res = {name: measure(argv) for name, argv in runs.items()}
    print(f"{'run':<22}{'wall s':>9}{'cpu s':>9}{'rss MiB':>10}")
    for name, (w, c, r) in res.items():
        print(f"{name:<22}{w:>9.3f}{c:>9.3f}{r:>10.1f}")
    for mode in modes:
        lib = res[f"{mode}/library"]
        for tool in tools:
            t = res[f"{mode}/{tool}"]
            print(f"{mode}: library/{tool}  wall {lib[0]/t[0]:.2f}x  cpu {lib[1]/t[1]:.2f}x  rss {lib[2]/t[2]:.2f}x")
    return res
