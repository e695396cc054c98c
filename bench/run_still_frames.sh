#!/usr/bin/env bash
# Times, on the 60 s 1280x720 30 fps H.264+AAC fixture, still-frame
# extraction by the library's still-frame sampler (a whole program: video read
# into memory, one `process` call, each still written to a file) next to
# gst-launch-1.0 running the same element chain: decodebin (audio left
# encoded) ! videorate at 1 fps ! videoconvert ! videoscale to 768x432 !
# jpegenc, one JPEG file per still. Each row: wall time, CPU time (user+sys)
# and peak RSS, best of three; then the library/gst-launch ratios, and the
# stills each side wrote.
#
#   bash bench/run_still_frames.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_require_tools gst-launch-1.0 python3
bench_build vexo_bench_media_processors >/dev/null
bin="$build/bench/vexo_bench_media_processors"
input="$("$bin" fixture)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/library" "$out/gst-launch"

PYTHONPATH="$root/bench" python3 - "$bin" "$input" "$out" <<'PY'
import os, sys
from tool_compare import compare
bin, src, out = sys.argv[1:4]
runs = {
  "stills/library": [bin, "stills", src, f"{out}/library"],
  "stills/gst-launch": ["gst-launch-1.0", "-q", "filesrc", f"location={src}", "!",
      "decodebin", "name=d", "caps=video/x-raw;audio/mpeg",
      "d.", "!", "video/x-raw", "!", "videorate", "!", "video/x-raw,framerate=1/1", "!", "videoconvert", "!",
      "videoscale", "!", "video/x-raw,width=768,height=432,pixel-aspect-ratio=1/1", "!", "jpegenc", "!",
      "multifilesink", f"location={out}/gst-launch/frame_%06d.jpg",
      "d.", "!", "audio/mpeg", "!", "fakesink", "sync=false"],
}
print(f"input: {src} ({os.path.getsize(src) / 1048576:.1f} MiB), {len(os.sched_getaffinity(0))} cores, load {os.getloadavg()[0]:.1f}")
compare(runs, modes=["stills"], tools=["gst-launch"])
for who in ("library", "gst-launch"):
    files = sorted(os.listdir(f"{out}/{who}"))
    size = sum(os.path.getsize(f"{out}/{who}/{f}") for f in files)
    print(f"{who}: {len(files)} stills, {size / 1024:.0f} KiB, {files[0]} .. {files[-1]}")
PY
