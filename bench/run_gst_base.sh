#!/usr/bin/env bash
# Builds the GStreamer base benchmark with the release preset and times, on the
# 60 s 1280x720 30 fps H.264+AAC fixture, the transcode recipe in two modes next
# to gst-launch-1.0 with the same element chain and ffmpeg at equal settings:
#   encode:  video to 1 fps with x264enc ultrafast/zerolatency, AAC copied
#   extract: video dropped undecoded, audio to 16 kHz mono WAV
#   decode:  decode only, the floor of the encode (gst-launch with the
#            decoder's defaults and with the library's threading rule, ffmpeg)
# Each row: wall time, CPU time (user+sys) and peak RSS of the process, best
# of three runs; then the ratios against both tools, the encode against the
# fastest decode-only run, and the construction time. The library threads
# its decoders by the cores it may use: run the script under taskset (e.g.
# `taskset -c 6,7 bash bench/run_gst_base.sh`) to measure on fewer cores.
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
import os, subprocess, sys
from tool_compare import compare, x264_params_of
bin, src, out = sys.argv[1:4]
enc_out, wav_out = f"{out}/enc.mp4", f"{out}/out.wav"
subprocess.run([bin, "encode", src, enc_out], check=True, stderr=subprocess.DEVNULL)
x264 = x264_params_of(enc_out)
runs = {
  "encode/library": [bin, "encode", src, enc_out],
  "encode/gst-launch": ["gst-launch-1.0", "-q", "filesrc", f"location={src}", "!",
      "decodebin", "name=d", "caps=video/x-raw;audio/mpeg",
      "d.", "!", "video/x-raw", "!", "queue", "!", "videoconvert", "!", "videorate", "!",
      "video/x-raw,framerate=1/1", "!", "capsfilter", "caps=video/x-raw,format=I420", "!",
      "x264enc", "speed-preset=ultrafast", "tune=zerolatency", "!", "mp4mux", "name=m", "!",
      "filesink", f"location={enc_out}",
      "d.", "!", "audio/mpeg", "!", "queue", "!", "m."],
  "encode/ffmpeg": ["ffmpeg", "-y", "-v", "error", "-i", src, "-vf", "fps=1", "-c:v", "libx264",
      "-preset", "ultrafast", "-tune", "zerolatency", "-x264-params", x264, "-c:a", "copy", enc_out],
  "extract/library": [bin, "extract", src, wav_out],
  "extract/gst-launch": ["gst-launch-1.0", "-q", "filesrc", f"location={src}", "!",
      "decodebin", "name=d", "caps=audio/x-raw;video/x-h264",
      "d.", "!", "video/x-h264", "!", "fakesink", "sync=false",
      "d.", "!", "audio/x-raw", "!", "queue", "!", "audioconvert", "!", "audioresample", "!",
      "audio/x-raw,rate=16000,channels=1", "!", "wavenc", "!", "filesink", f"location={wav_out}"],
  "extract/ffmpeg": ["ffmpeg", "-y", "-v", "error", "-i", src, "-vn", "-ac", "1", "-ar", "16000", wav_out],
}
cores = len(os.sched_getaffinity(0))
threads = 3 if cores >= 4 else min(cores, 2)  # the library's rule (backends/decoder_threads)
def decode(*props):
    return ["gst-launch-1.0", "-q", "filesrc", f"location={src}", "!", "qtdemux", "!", "h264parse", "!",
            "avdec_h264", *props, "!", "fakesink", "sync=false"]
runs.update({
  "decode/gst-default": decode(),
  "decode/gst-rule": decode("thread-type=frame", f"max-threads={threads}"),
  "decode/ffmpeg": ["ffmpeg", "-v", "error", "-i", src, "-an", "-f", "null", "-"],
})
print(f"input: {src}, {len(os.sched_getaffinity(0))} cores, load {os.getloadavg()[0]:.1f}")
print(f"x264 settings of both encodes: {x264}")
res = compare(runs, modes=["encode", "extract"], tools=["gst-launch", "ffmpeg"])
floor = min(res[k][0] for k in res if k.startswith("decode/"))
print(f"encode: library/fastest decode-only  wall {res['encode/library'][0] / floor:.2f}x")
PY
"$bin" construct
