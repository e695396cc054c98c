#!/usr/bin/env bash
# Builds the GStreamer base benchmark with the release preset and times, on the
# 60 s 1280x720 30 fps H.264+AAC fixture, the transcode recipe in two modes next
# to gst-launch-1.0 with the same element chain and ffmpeg at equal settings:
#   encode:  video to 1 fps with x264enc ultrafast/zerolatency, AAC copied
#   extract: video dropped undecoded, audio to 16 kHz mono WAV
# Each row: wall time, CPU time (user+sys) and peak RSS of the process, best
# of three runs; then the ratios against both tools and the construction time.
#
#   bash bench/run_gst_base.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_require_tools gst-launch-1.0 ffmpeg python3
bench_build vexo_bench_gst_base >/dev/null
bin="$build/bench/vexo_bench_gst_base"
input="$("$bin" fixture)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

PYTHONPATH="$root/bench" python3 - "$bin" "$input" "$out" <<'PY'
import sys
from tool_runs import measure, sample_1fps_ffmpeg, sample_1fps_gst
bin, src, out = sys.argv[1:4]
enc_out, wav_out = f"{out}/enc.mp4", f"{out}/out.wav"
runs = {
  "encode/library": [bin, "encode", src, enc_out],
  "encode/gst-launch": sample_1fps_gst(src, enc_out),
  "encode/ffmpeg": sample_1fps_ffmpeg(src, enc_out),
  "extract/library": [bin, "extract", src, wav_out],
  "extract/gst-launch": ["gst-launch-1.0", "-q", "filesrc", f"location={src}", "!",
      "decodebin", "name=d", "caps=audio/x-raw;video/x-h264",
      "d.", "!", "video/x-h264", "!", "fakesink", "sync=false",
      "d.", "!", "audio/x-raw", "!", "queue", "!", "audioconvert", "!", "audioresample", "!",
      "audio/x-raw,rate=16000,channels=1", "!", "wavenc", "!", "filesink", f"location={wav_out}"],
  "extract/ffmpeg": ["ffmpeg", "-y", "-v", "error", "-i", src, "-vn", "-ac", "1", "-ar", "16000", wav_out],
}
res = {name: measure(argv) for name, argv in runs.items()}
print(f"input: {src}")
print(f"{'run':<22}{'wall s':>9}{'cpu s':>9}{'rss MiB':>10}")
for name, (w, c, r) in res.items():
    print(f"{name:<22}{w:>9.3f}{c:>9.3f}{r:>10.1f}")
for mode in ("encode", "extract"):
    lib = res[f"{mode}/library"]
    for tool in ("gst-launch", "ffmpeg"):
        t = res[f"{mode}/{tool}"]
        print(f"{mode}: library/{tool}  wall {lib[0]/t[0]:.2f}x  cpu {lib[1]/t[1]:.2f}x  rss {lib[2]/t[2]:.2f}x")
PY
"$bin" construct
