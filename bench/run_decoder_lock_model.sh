#!/usr/bin/env bash
# Decodes the 60 s 1280x720 30 fps H.264 fixture with libavcodec's frame
# threads, plainly and under a model of the GStreamer libav decoder's locking
# (bench/decoder_lock_model.cc), next to gst-launch-1.0 running avdec_h264
# with the same thread count. The rows show how far frame threads can carry a
# decoder that takes its stream lock in get_buffer2 and copies each frame
# under it. Each row: wall seconds, best of three.
#
#   bash bench/run_decoder_lock_model.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_require_tools gst-launch-1.0 python3
bench_build vexo_bench_decoder_lock_model vexo_bench_gst_base >/dev/null
model="$build/bench/vexo_bench_decoder_lock_model"
input="$("$build/bench/vexo_bench_gst_base" fixture)"

python3 - "$model" "$input" <<'PY'
import os, subprocess, sys, time
model, src = sys.argv[1:3]
def best(argv):
    times = []
    for _ in range(3):
        t0 = time.monotonic()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.monotonic() - t0)
    return min(times)
cores = len(os.sched_getaffinity(0))
print(f"input: {src}, {cores} cores, load {os.getloadavg()[0]:.1f}")
print(f"{'threads':>7}{'plain':>9}{'locked':>9}{'copy':>9}{'avdec_h264':>12}")
for threads in sorted({1, 2, 3, 4, cores}):
    row = [best([model, src, str(threads), mode]) for mode in ("plain", "locked", "copy")]
    gst = best(["gst-launch-1.0", "-q", "filesrc", f"location={src}", "!", "qtdemux", "!", "h264parse", "!",
                "avdec_h264", "thread-type=frame", f"max-threads={threads}", "!", "fakesink", "sync=false"])
    print(f"{threads:>7}" + "".join(f"{t:>9.3f}" for t in row) + f"{gst:>12.3f}")
PY
