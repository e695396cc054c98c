"""Used by the bench/run_*.sh scripts that set a benchmark program next to
command-line tools. Times command lines as whole processes (best of three by wall time: wall,
user+sys CPU, peak RSS) and prints a table with library/tool ratios.

    from tool_compare import compare
    compare({"extract/library": [...], "extract/ffmpeg": [...]},
            modes=["extract"], tools=["ffmpeg"])

Run names are "<mode>/<who>"; "<mode>/library" is compared with each tool.
"""
import os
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
