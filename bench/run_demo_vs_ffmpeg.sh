#!/usr/bin/env bash
# The video demo's steps on its 20 s sample next to ffmpeg doing the same
# work, in one run: audio as 16 kHz mono WAV, a 1 fps re-encode (H.264
# ultrafast, audio copied) and two 10 s segments (one ffmpeg run each,
# re-encoded, as the library's clips are). The demo's times are the ones it
# prints for each step (the default preset build, as scripts/demo runs it).
#
#   bash bench/run_demo_vs_ffmpeg.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_require_tools gst-launch-1.0 ffmpeg python3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bash scripts/make_sample_video "$work/sample.mp4"
env -u GOOGLE_API_KEY -u VEXO_DEMO_MODEL_ID -u DEFAULT_VIDEO_CAPTIONING_MODEL_ID \
  bash scripts/demo video "$work/sample.mp4" 2>/dev/null >"$work/demo.txt"

python3 - "$work" <<'PY'
import re, subprocess, sys, time
work = sys.argv[1]
src = f"{work}/sample.mp4"
demo = {m.group(1): float(m.group(2))
        for m in re.finditer(r"^(audio|1 fps|segments) \(([\d.]+) s\)$", open(f"{work}/demo.txt").read(), re.M)}
ff = ["ffmpeg", "-y", "-v", "error", "-i", src]
steps = {
    "audio": [ff + ["-vn", "-ac", "1", "-ar", "16000", f"{work}/a.wav"]],
    "1 fps": [ff + ["-vf", "fps=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "copy", f"{work}/f.mp4"]],
    "segments": [["ffmpeg", "-y", "-v", "error", "-ss", str(s), "-t", "10", "-i", src, "-c:v", "libx264",
                  "-preset", "ultrafast", "-c:a", "aac", f"{work}/s{s}.mp4"] for s in (0, 10)],
}
print(f"{'step':<10}{'demo':>9}{'ffmpeg':>9}")
for step, commands in steps.items():
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, check=True)
    print(f"{step:<10}{demo[step]:>8.2f}s{time.perf_counter() - start:>8.2f}s")
PY
