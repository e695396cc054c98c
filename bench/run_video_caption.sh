#!/usr/bin/env bash
# Builds the video captioning benchmark with the release preset and runs it on
# the 60 s 1280x720 30 fps H.264+AAC fixture against an instant loopback
# Gemini fake: the whole convert() through the preset and each stage (frame
# sampling, duration probe, request building, request round trip with the
# media encoding, answer validation, the library's own overhead). Then one
# convert() alone and the 1 fps sampling by gst-launch-1.0 (the same element
# chain) and ffmpeg at equal settings, each in its own process: wall, CPU and
# peak RSS, best of three, and the sampler's ratios against both tools.
#
#   bash bench/run_video_caption.sh [--benchmark_min_time=0.5]
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_require_tools gst-launch-1.0 ffmpeg python3
bench_build --with-tests vexo_bench_video_caption >/dev/null
bin="$build/bench/vexo_bench_video_caption"
input="$("$bin" fixture)"
"$bin" "$@"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

PYTHONPATH="$root/bench" python3 - "$bin" "$input" "$out" <<'PY'
import os, sys
from tool_compare import measure
bin, src, out = sys.argv[1:4]
enc = f"{out}/enc.mp4"
runs = {
  "convert (process)": [bin, "--benchmark_filter=^Convert/"],
  "sampling/library": [bin, "--benchmark_filter=^FrameSampling/"],
  "sampling/gst-launch": ["gst-launch-1.0", "-q", "filesrc", f"location={src}", "!",
      "decodebin", "name=d", "caps=video/x-raw;audio/mpeg",
      "d.", "!", "video/x-raw", "!", "queue", "!", "videoconvert", "!", "videorate", "!",
      "video/x-raw,framerate=1/1", "!", "capsfilter", "caps=video/x-raw,format=I420", "!",
      "x264enc", "speed-preset=ultrafast", "tune=zerolatency", "!", "mp4mux", "name=m", "!",
      "filesink", f"location={enc}",
      "d.", "!", "audio/mpeg", "!", "queue", "!", "m."],
  "sampling/ffmpeg": ["ffmpeg", "-y", "-v", "error", "-i", src, "-vf", "fps=1", "-c:v", "libx264",
      "-preset", "ultrafast", "-tune", "zerolatency", "-c:a", "copy", enc],
}
res = {name: measure(argv) for name, argv in runs.items()}
print(f"\ninput: {src} ({os.path.getsize(src) / 2**20:.1f} MiB)")
print("(the library rows are whole benchmark processes: 3 iterations each, plus start-up)")
print(f"{'run':<22}{'wall s':>9}{'cpu s':>9}{'rss MiB':>10}")
for name, (w, c, r) in res.items():
    print(f"{name:<22}{w:>9.3f}{c:>9.3f}{r:>10.1f}")
PY
echo "(sampler ratios: FrameSampling's time above over the tool rows' wall)"
