#!/usr/bin/env bash
# Builds the video clip benchmark with the release preset and times, on the
# 60 s 1280x720 30 fps H.264+AAC fixture, GstVideoClipProcessor::process next
# to ffmpeg with the same work (video re-encoded with x264 ultrafast and
# zerolatency at the keyframe interval and rate control read from the
# library's own clip, audio copied):
#   one: the window 10-20 s
#   six: the six 10 s windows of the file in one call, against six ffmpeg runs
# Each row: wall time, CPU time (user+sys) and peak RSS of the process (for
# the six ffmpeg runs: summed times, largest RSS), best of three; then the
# library/ffmpeg ratios.
#
#   bash bench/run_video_clip.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_require_tools ffmpeg python3
bench_build --with-tests vexo_bench_video_clip >/dev/null
bin="$build/bench/vexo_bench_video_clip"
input="$("$bin" fixture)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

PYTHONPATH="$root/bench" python3 - "$bin" "$input" "$out" <<'PY'
import os, subprocess, sys, time
from tool_compare import x264_params_of
bin, src, out = sys.argv[1:4]
subprocess.run([bin, "one", src, f"{out}/one.mp4"], check=True, stderr=subprocess.DEVNULL)
x264 = x264_params_of(f"{out}/one.mp4")
def once(argv):
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, ru = os.wait4(proc.pid, 0)
    wall = time.monotonic() - t0
    if status != 0:
        sys.exit(f"failed: {' '.join(argv)}\n{proc.stderr.read().decode(errors='replace')}")
    return (wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0)
def best(runs):
    # runs: a list of argv run one after the other as one measurement
    rows = []
    for _ in range(3):
        parts = [once(argv) for argv in runs]
        rows.append((sum(p[0] for p in parts), sum(p[1] for p in parts), max(p[2] for p in parts)))
    return min(rows)
def ffmpeg(start, end, dst):
    return ["ffmpeg", "-y", "-v", "error", "-ss", str(start), "-to", str(end), "-i", src,
            "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-x264-params", x264,
            "-c:a", "copy", dst]
os.makedirs(f"{out}/six", exist_ok=True)
res = {
  "one/library": best([[bin, "one", src, f"{out}/one.mp4"]]),
  "one/ffmpeg": best([ffmpeg(10, 20, f"{out}/ff_one.mp4")]),
  "six/library": best([[bin, "six", src, f"{out}/six"]]),
  "six/ffmpeg": best([ffmpeg(s, s + 10, f"{out}/ff_{s}.mp4") for s in range(0, 60, 10)]),
}
print(f"input: {src}, {len(os.sched_getaffinity(0))} cores, load {os.getloadavg()[0]:.1f}")
print(f"x264 settings of both sides: {x264}")
print(f"{'run':<16}{'wall s':>9}{'cpu s':>9}{'rss MiB':>10}")
for name, (w, c, r) in res.items():
    print(f"{name:<16}{w:>9.3f}{c:>9.3f}{r:>10.1f}")
for mode in ("one", "six"):
    lib, ff = res[f"{mode}/library"], res[f"{mode}/ffmpeg"]
    print(f"{mode}: library/ffmpeg  wall {lib[0]/ff[0]:.2f}x  cpu {lib[1]/ff[1]:.2f}x  rss {lib[2]/ff[2]:.2f}x")
PY
