#!/usr/bin/env bash
# Times, on the 60 s 1280x720 30 fps H.264+AAC fixture, one `process` call of
# the GStreamer audio extractor and of the frame sampler (each a whole
# program: video read into memory, processed, result written) next to
# gst-launch-1.0 running the same element chain and ffmpeg at equal settings
# (the keyframe interval and rate control read from the library's output):
#   audio:  16 kHz mono WAV (the library also checks for an audio track)
#   frames: 1 fps with x264enc/libx264 ultrafast zerolatency, AAC copied
# Each row: wall time, CPU time (user+sys) and peak RSS, best of three; then
# the ratios against both tools, and the input size the RSS is set against.
#
#   bash bench/run_media_processors.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_require_tools gst-launch-1.0 ffmpeg python3
bench_build vexo_bench_media_processors >/dev/null
bin="$build/bench/vexo_bench_media_processors"
input="$("$bin" fixture)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

PYTHONPATH="$root/bench" python3 - "$bin" "$input" "$out" <<'PY'
import os, subprocess, sys
from tool_compare import compare, x264_params_of
bin, src, out = sys.argv[1:4]
wav, mp4 = f"{out}/out.wav", f"{out}/out.mp4"
subprocess.run([bin, "frames", src, mp4], check=True, stderr=subprocess.DEVNULL)
x264 = x264_params_of(mp4)
runs = {
  "audio/library": [bin, "audio", src, wav],
  "audio/gst-launch": ["gst-launch-1.0", "-q", "filesrc", f"location={src}", "!", "decodebin", "!",
      "audioconvert", "!", "audioresample", "!", "audio/x-raw,rate=16000,channels=1", "!", "wavenc", "!",
      "filesink", f"location={wav}"],
  "audio/ffmpeg": ["ffmpeg", "-y", "-v", "error", "-i", src, "-vn", "-ac", "1", "-ar", "16000", wav],
  "frames/library": [bin, "frames", src, mp4],
  "frames/gst-launch": ["gst-launch-1.0", "-q", "filesrc", f"location={src}", "!",
      "decodebin", "name=d", "caps=video/x-raw;audio/mpeg",
      "d.", "!", "video/x-raw", "!", "queue", "!", "videoconvert", "!", "videorate", "!",
      "video/x-raw,framerate=1/1", "!", "capsfilter", "caps=video/x-raw,format=I420", "!",
      "x264enc", "speed-preset=ultrafast", "tune=zerolatency", "!", "mp4mux", "name=m", "!",
      "filesink", f"location={mp4}",
      "d.", "!", "audio/mpeg", "!", "queue", "!", "m."],
  "frames/ffmpeg": ["ffmpeg", "-y", "-v", "error", "-i", src, "-vf", "fps=1", "-c:v", "libx264",
      "-preset", "ultrafast", "-tune", "zerolatency", "-x264-params", x264, "-c:a", "copy", mp4],
}
print(f"input: {src} ({os.path.getsize(src) / 1048576:.1f} MiB), {len(os.sched_getaffinity(0))} cores, load {os.getloadavg()[0]:.1f}")
print(f"x264 settings of the frame encodes: {x264}")
compare(runs, modes=["audio", "frames"], tools=["gst-launch", "ffmpeg"])
PY
