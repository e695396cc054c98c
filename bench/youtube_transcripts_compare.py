#!/usr/bin/env python3
"""The same transcript fetching in Python, as the reference peer does it:
requests (one Session, Accept-Language: en-US), html.unescape, re, and
defusedxml for the timed text. Against the fake that
`vexo_bench_youtube_transcript --serve` runs, it times one whole conversation
(consent wall, watch page again, player call, timed text) and the
XML-and-unescape step on a 5 MB body, and with --cpp-json prints the C++
figures beside them.

    python3 bench/youtube_transcripts_compare.py --base URL [--cpp-json FILE]
"""
import argparse
import json
import re
import time
from html import unescape

import requests
from defusedxml import ElementTree

API_KEY = re.compile(r'"INNERTUBE_API_KEY":\s*"([a-zA-Z0-9_-]+)"')
CONSENT_VALUE = re.compile(r'name="v" value="(.*?)"')
TAGS = re.compile(r"<[^>]*>", re.IGNORECASE)
CONSENT_MARKER = 'action="https://consent.youtube.com/s"'


def watch_html(session, base, video_id):
    r = session.get(f"{base}/watch", params={"v": video_id})
    r.raise_for_status()
    return unescape(r.text)


def parse(xml):
    out = []
    for element in ElementTree.fromstring(xml):
        if element.text is None:
            continue
        out.append({"text": TAGS.sub("", unescape(element.text)),
                    "start": float(element.attrib["start"]),
                    "duration": float(element.attrib.get("dur", "0.0"))})
    return out


def conversation(base, video_id):
    session = requests.Session()
    # identity: the C++ client asks for no compression either, and the fake's
    # compressing would be timed on the Python side only.
    session.headers.update({"Accept-Language": "en-US", "Accept-Encoding": "identity"})
    requests_made = 0
    html = watch_html(session, base, video_id)
    requests_made += 1
    if CONSENT_MARKER in html:
        session.cookies.set("CONSENT", "YES+" + CONSENT_VALUE.search(html).group(1))
        html = watch_html(session, base, video_id)
        requests_made += 1
    key = API_KEY.search(html).group(1)
    r = session.post(f"{base}/youtubei/v1/player", params={"key": key},
                     json={"context": {"client": {"clientName": "ANDROID",
                                                  "clientVersion": "20.10.38"}},
                           "videoId": video_id})
    r.raise_for_status()
    requests_made += 1
    data = r.json()
    assert data.get("playabilityStatus", {}).get("status", "OK") == "OK"
    tracks = data["captions"]["playerCaptionsTracklistRenderer"]["captionTracks"]
    track = next(t for t in tracks if t["languageCode"] == "en" and t.get("kind") != "asr")
    r = session.get(track["baseUrl"].replace("&fmt=srv3", ""))
    r.raise_for_status()
    requests_made += 1
    return parse(r.text), requests_made


def best_of(fn, seconds):
    times = []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end or len(times) < 3:
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    times.sort()
    return times[len(times) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", required=True)
    ap.add_argument("--cpp-json")
    args = ap.parse_args()

    snippets, count = conversation(args.base, "benchvideo1")
    assert len(snippets) == 5000, len(snippets)
    py_conv = best_of(lambda: conversation(args.base, "benchvideo1"), 3.0)

    s = requests.Session()
    s.headers.update({"Accept-Language": "en-US", "Accept-Encoding": "identity"})
    big = s.get(f"{args.base}/api/timedtext", params={"v": "benchvideo5", "lang": "en"}).text
    big_snippets = len(parse(big))
    py_parse = best_of(lambda: parse(big), 3.0)
    mb = len(big.encode()) / 1e6

    cpp = {}
    if args.cpp_json:
        with open(args.cpp_json) as f:
            for b in json.load(f)["benchmarks"]:
                cpp[b["name"]] = b["real_time"]  # milliseconds
    print(f"conversation ({count} requests, 1 MB watch page, 5000 snippets):")
    print(f"  python3 requests+defusedxml: {py_conv * 1e3:8.1f} ms")
    if "BM_ConversationAgainstFake" in cpp:
        c = cpp["BM_ConversationAgainstFake"]
        print(f"  vexo C++ client:             {c:8.1f} ms   ({py_conv * 1e3 / c:.1f}x)")
    if "BM_ConversionThroughConverter" in cpp:
        c = cpp["BM_ConversionThroughConverter"]
        print(f"  vexo C++ converter:          {c:8.1f} ms   ({py_conv * 1e3 / c:.1f}x)")
    print(f"timed text, {mb:.1f} MB, {big_snippets} snippets (XML + unescape + tags):")
    print(f"  python3 defusedxml+html:     {py_parse * 1e3:8.1f} ms  {mb / py_parse:7.1f} MB/s")
    if "BM_TimedTextParse5MB" in cpp:
        c = cpp["BM_TimedTextParse5MB"]
        print(f"  vexo C++ pugixml:            {c:8.1f} ms  {mb / (c / 1e3):7.1f} MB/s"
              f"   ({py_parse * 1e3 / c:.1f}x)")


main()
