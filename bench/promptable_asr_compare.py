#!/usr/bin/env python3
"""Python peers of the promptable speech-engine benchmark.

    promptable_asr_compare.py requests --base URL --inputs DIR --cpp-json FILE
        times httpx sending the engines' requests (the Qwen3-ASR chat
        completion with a base64 data URI, the Whisper multipart upload) for
        the 1 MB and 20 MB WAV files of DIR to the fake at URL, one client per
        request as the engines do, and prints them beside the C++ figures.
    promptable_asr_compare.py reduce-python IN OUT
        the upload reduction done the Python way (soundfile, scipy.signal.resample,
        numpy): decode all of IN as floats, resample to 16 kHz, average the
        channels, scale to 16-bit and write FLAC in memory; OUT gets the bytes.
    promptable_asr_compare.py reduce --bin BIN --input WAV --work DIR
        wall time and peak RSS of one run each of the library, ffmpeg and the
        Python way on the same WAV.
"""
import argparse
import base64
import io
import json
import os
import subprocess
import sys
import time

KEY = "bench-key"
MAX_AUDIO_SIZE = 26214400


def qwen_request(base, wav):
    import httpx
    uri = "data:audio/wav;base64," + base64.b64encode(wav).decode("ascii")
    body = {"model": "Qwen/Qwen3-ASR-1.7B",
            "messages": [{"role": "user", "content": [
                {"type": "audio_url", "audio_url": {"url": uri}}]}],
            "temperature": 0.01, "max_tokens": 1024}
    r = httpx.post(f"{base}/v1/chat/completions", json=body,
                   headers={"Authorization": f"Bearer {KEY}"}, timeout=600)
    r.raise_for_status()
    assert r.json()["choices"][0]["message"]["content"]


def whisper_request(base, wav):
    import httpx
    r = httpx.post(f"{base}/v1/audio/transcriptions",
                   files={"file": ("audio.wav", wav, "audio/wav")},
                   data={"model": "whisper-1", "response_format": "verbose_json",
                         "temperature": "0", "timestamp_granularities[]": "segment"},
                   headers={"Authorization": f"Bearer {KEY}"}, timeout=600)
    r.raise_for_status()
    assert r.json()["segments"]


def mean_ms(fn, seconds=2.0, at_least=5):
    times = []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end or len(times) < at_least:
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return sum(times) / len(times) * 1e3


def requests_mode(args):
    cpp = {b["name"]: b["real_time"] for b in json.load(open(args.cpp_json))["benchmarks"]}
    rows = []
    for mb in (1, 20):
        wav = open(os.path.join(args.inputs, f"audio{mb}.wav"), "rb").read()
        py_qwen = mean_ms(lambda: qwen_request(args.base, wav))
        py_whisper = mean_ms(lambda: whisper_request(args.base, wav))
        rows.append((f"Qwen3-ASR {mb} MB", cpp.get(f"BM_qwen/{mb}/real_time"), py_qwen))
        rows.append((f"Whisper upload {mb} MB", cpp.get(f"BM_whisper_upload/{mb}/real_time"), py_whisper))
        rows.append((f"Whisper + mono FLAC {mb} MB", cpp.get(f"BM_whisper_flac/{mb}/real_time"), None))
    print(f"\n{'request':<28}{'engine ms':>11}{'httpx ms':>11}{'engine/httpx':>14}")
    for name, lib, py in rows:
        lib_s = f"{lib:11.2f}" if lib is not None else f"{'-':>11}"
        py_s = f"{py:11.2f}" if py is not None else f"{'-':>11}"
        ratio = f"{lib / py:13.2f}x" if lib is not None and py else f"{'-':>14}"
        print(f"{name:<28}{lib_s}{py_s}{ratio}")


def reduce_python(args):
    import numpy as np
    import soundfile as sf
    from scipy.signal import resample
    audio_bytes = open(args.input, "rb").read()
    samples, rate = sf.read(io.BytesIO(audio_bytes))
    target = 16000
    if rate != target:
        samples = resample(samples, int(len(samples) * target / rate), axis=0)
    if samples.ndim > 1:
        samples = samples.mean(axis=1)
    out = io.BytesIO()
    sf.write(out, (samples * 32767).astype(np.int16), target, format="FLAC", subtype="PCM_16")
    data = out.getvalue()
    assert len(data) <= MAX_AUDIO_SIZE, len(data)
    open(args.output, "wb").write(data)


def measure(argv):
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, ru = os.wait4(proc.pid, 0)
    wall = time.monotonic() - t0
    if status != 0:
        sys.exit(f"failed: {' '.join(argv)}\n{proc.stderr.read().decode(errors='replace')}")
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0


def reduce_mode(args):
    flac = os.path.join(args.work, "out.flac")
    runs = {
        "library _reduce_file_size": [args.bin, "reduce", args.input],
        "ffmpeg": ["ffmpeg", "-nostdin", "-y", "-v", "error", "-i", args.input, "-ac", "1",
                   "-ar", "16000", "-sample_fmt", "s16", "-c:a", "flac", flac],
        "python soundfile+scipy": [sys.executable, os.path.abspath(__file__), "reduce-python",
                                   args.input, flac],
    }
    size = os.path.getsize(args.input)
    print(f"\ninput: {size / 1e6:.1f} MB WAV, one run each")
    print(f"{'run':<28}{'wall s':>9}{'cpu s':>9}{'rss MiB':>10}")
    results = {}
    for name, argv in runs.items():
        results[name] = measure(argv)
        w, c, r = results[name]
        print(f"{name:<28}{w:>9.2f}{c:>9.2f}{r:>10.1f}")
    lib = results["library _reduce_file_size"]
    for name in ("ffmpeg", "python soundfile+scipy"):
        t = results[name]
        print(f"library/{name}: wall {lib[0] / t[0]:.2f}x  rss {lib[2] / t[2]:.2f}x")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="mode", required=True)
    r = sub.add_parser("requests")
    r.add_argument("--base", required=True)
    r.add_argument("--inputs", required=True)
    r.add_argument("--cpp-json", required=True)
    p = sub.add_parser("reduce-python")
    p.add_argument("input")
    p.add_argument("output")
    d = sub.add_parser("reduce")
    d.add_argument("--bin", required=True)
    d.add_argument("--input", required=True)
    d.add_argument("--work", required=True)
    args = parser.parse_args()
    {"requests": requests_mode, "reduce-python": reduce_python, "reduce": reduce_mode}[args.mode](args)


if __name__ == "__main__":
    main()
