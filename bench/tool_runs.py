"""Shared helpers of the bench/run_*.sh scripts that time whole processes.

measure(argv) runs a command three times and gives the fastest run as
(wall seconds, CPU seconds, peak RSS MiB); sample_1fps_gst and
sample_1fps_ffmpeg are the 1 frame-per-second re-encodes (x264 ultrafast /
zerolatency, AAC copied) that the library's processors are compared with.
"""
import os
import subprocess
import sys
import time


def measure(argv):
    best = None
    for _ in range(3):
        t0 = time.monotonic()
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, ru = os.wait4(proc.pid, 0)
        wall = time.monotonic() - t0
        err = proc.stderr.read().decode(errors="replace")
        if status != 0:
            sys.exit(f"failed: {' '.join(argv)}\n{err}")
        row = (wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0)
        best = row if best is None or row[0] < best[0] else best
    return best


def sample_1fps_gst(src, out):
    return ["gst-launch-1.0", "-q", "filesrc", f"location={src}", "!",
            "decodebin", "name=d", "caps=video/x-raw;audio/mpeg",
            "d.", "!", "video/x-raw", "!", "queue", "!", "videoconvert", "!", "videorate", "!",
            "video/x-raw,framerate=1/1", "!", "capsfilter", "caps=video/x-raw,format=I420", "!",
            "x264enc", "speed-preset=ultrafast", "tune=zerolatency", "!", "mp4mux", "name=m", "!",
            "filesink", f"location={out}",
            "d.", "!", "audio/mpeg", "!", "queue", "!", "m."]


def sample_1fps_ffmpeg(src, out):
    return ["ffmpeg", "-y", "-v", "error", "-i", src, "-vf", "fps=1", "-c:v", "libx264",
            "-preset", "ultrafast", "-tune", "zerolatency", "-c:a", "copy", out]
