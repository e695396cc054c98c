#!/usr/bin/env python3
"""Runs the redaction patterns of redact_text through Python's `re` on
the inputs that vexo_bench_redaction wrote (--dump_inputs=DIR) and prints
MB/s per input; with --cpp-bench (the benchmark binary) it also prints the
C++ figures and their ratio, and whether both produced the same text.
Python runs every pattern over the whole text, as a plain implementation
would; the C++ side skips the rules a text cannot match and tries the key
rules only where a key word stands before a separator, with the same result.

    python3 bench/redaction_compare.py --inputs DIR [--cpp-bench BINARY] [--rounds N]
"""
import argparse
import json
import pathlib
import re
import subprocess
import time

# The same patterns, in the same order, as vexo_multimodal/utils/redaction.cc.
SECRET_SHAPE = re.compile(
    r"""-----BEGIN ((?:[A-Z0-9]+ )*)PRIVATE KEY-----[\s\S]*?(?:(-----END \1PRIVATE KEY-----)|(?![\s\S]))|(?<![A-Za-z0-9_-])(?:(?:AKIA|ASIA)[0-9A-Z]{16}|gh[po]_[A-Za-z0-9]{36}|github_pat_[A-Za-z0-9_]{82}|glpat-[A-Za-z0-9_-]{20}|xox[bp]-[0-9A-Za-z-]{20,}|sk-[A-Za-z0-9_-]{20,}|[sr]k_live_[0-9A-Za-z]{24,}|AIza[0-9A-Za-z_-]{35}|ya29\.[0-9A-Za-z_-]{20,}|SG\.[0-9A-Za-z_-]{22}\.[0-9A-Za-z_-]{43}|npm_[A-Za-z0-9]{36}|hf_[A-Za-z0-9]{34}|dop_v1_[a-f0-9]{64}|eyJ[A-Za-z0-9_-]{5,}\.eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)(?![A-Za-z0-9_-])""")
BEARER = re.compile(
    r"""(?i)\bBearer\s+[^\s,;]+|(['\"]?)(authorization)\1(\s*:\s*|\s*=\s*(?=(?:basic|digest|negotiate|ntlm|aws4-hmac-sha256|hoba|mutual|vapid|scram-sha-1|scram-sha-256|token|dpop|gnap|privatetoken)[ \t]))(?!['\"]|bearer\b|(?-i:\[REDACTED\])(?![^\s,;'\":=]))([^\s,;'\":=]+)([ \t]+)\S[^\r\n]*""")
QUOTED_SECRET = re.compile(
    r"""(?i)(['\"]?)(api[_-]?key|access[_-]?(?:key|token)|refresh[_-]?token|token|password|passwd|secret|authorization|credentials?)\1(\s*[:=]\s*)(['\"])(.*?)\4""")
SECRET_VALUE = re.compile(
    r"""(?i)(['\"]?)(api[_-]?key|access[_-]?(?:key|token)|refresh[_-]?token|token|password|passwd|secret|authorization|credentials?)\1(\s*[:=]\s*)(?!['\"])([^\s,;'\"]+)""")
SENSITIVE_FIELD = re.compile(
    r"""(?im)\b(prompt|content|payload|request(?:_body)?|response(?:_body)?|input_value|headers)(\s*[:=]\s*).*$""")
URL = re.compile(
    r"""(?i)\bhttps?://(?:(?:[^\s\]\[()<>\"'/?#]*@)?\[[0-9a-f:.]+(?:%[^\s\]\[()<>\"'/?#]*)?\][^\s\]\[()<>\"']*+(?:(?-i:\[REDACTED\])[^\s\]\[()<>\"']*+)*+|[^\s\]\[()<>\"']++(?:(?-i:\[REDACTED\])[^\s\]\[()<>\"']*+)*+)""")
WINDOWS_PATH = re.compile(r"""\b[A-Za-z]:\\(?:[^\\\s]+\\)*[^\\\s,;:]+""")
ABSOLUTE_PATH = re.compile(
    r"""(?<![\w:])/(?:home|workspace|tmp|var|Users|opt|mnt|root|private|usr|etc|data|srv)/[^\s\"'<>(),;]+""")
COOKIE_HEADER = re.compile(r"""(?i)\b((?:set-)?cookie)([ \t]*:[ \t]*)(\S[^\r\n]*)""")
SECRET_KEY = re.compile(
    r"""(?i)(secret|token|password|passwd|api[_-]?key|private[_-]?key|access[_-]?key|credentials?|cookie)(['\"]?)(\s*+[:=]\s*)(?:\"((?:[^\"\\\r\n]++|\\.)*+)\"|'((?:[^'\\\r\n]++|\\.)*+)'|(?!['\"])([^\s,;'\"]+))""")
SECRET_OPTION = re.compile(
    r"""(?<![\w-])(--(?:[A-Za-z0-9]+-)*(?i:password|passwd|token|secret|api-?key|access-?key|private-?key|credentials?))([ \t]+)(?:\"((?:[^\"\\\r\n]++|\\.)*+)\"|'((?:[^'\\\r\n]++|\\.)*+)'|(?![-'\"])([^\s'\"]+))""")
USERINFO = re.compile(
    r"""(?i)(?<![a-z0-9+.-])(?!https?://)([a-z][a-z0-9+.-]*://)([^\s/?#\"'<>]+)@""")

MASKED = ("REDACTED", "[REDACTED]")


def _shape(m):
    if not m.group(0).startswith("-"):
        return "[REDACTED]"
    return "-----BEGIN " + m.group(1) + "PRIVATE KEY-----[REDACTED]" + (m.group(2) or "")


def _masked_value(m, first):
    for group, quote in ((first, '"'), (first + 1, "'"), (first + 2, "")):
        if m.group(group) is not None:
            value = m.group(group)
            return quote + (value if value in MASKED else "[REDACTED]") + quote


def _cookie(m):
    value = m.group(3) if m.group(3) in MASKED else "[REDACTED]"
    return m.group(1) + m.group(2) + value


def _secret_key(m):
    return m.group(1) + m.group(2) + m.group(3) + _masked_value(m, 4)


def _option(m):
    return m.group(1) + m.group(2) + _masked_value(m, 3)


def _userinfo(m):
    return m.group(1) + (m.group(2) if m.group(2) in MASKED else "[REDACTED]") + "@"


def _bearer(m):
    if m.group(2) is None:
        return "Bearer [REDACTED]"
    return m.group(1) + m.group(2) + m.group(1) + m.group(3) + m.group(4) + m.group(5) + "[REDACTED]"


def _quoted(m):
    if m.group(5) in MASKED:
        return m.group(0)
    return m.group(1) + m.group(2) + m.group(1) + m.group(3) + m.group(4) + "[REDACTED]" + m.group(4)


def _value(m):
    if m.group(4) in MASKED:
        return m.group(0)
    return m.group(1) + m.group(2) + m.group(1) + m.group(3) + "[REDACTED]"


def _url(m):
    scheme, rest = m.group(0).split("://", 1)
    authority = rest.split("/", 1)[0].split("?", 1)[0].split("#", 1)[0]
    if "@" in authority:
        authority = authority.rsplit("@", 1)[1]
    return f"{scheme}://{authority}/[REDACTED]"


def redact_pass(value):
    text = SECRET_SHAPE.sub(_shape, value)
    text = BEARER.sub(_bearer, text)
    text = QUOTED_SECRET.sub(_quoted, text)
    text = SECRET_VALUE.sub(_value, text)
    text = SENSITIVE_FIELD.sub(r"\1\2[REDACTED]", text)
    text = URL.sub(_url, text)
    text = WINDOWS_PATH.sub("[PATH]", text)
    text = ABSOLUTE_PATH.sub("[PATH]", text)
    text = COOKIE_HEADER.sub(_cookie, text)
    text = SECRET_KEY.sub(_secret_key, text)
    text = SECRET_OPTION.sub(_option, text)
    text = USERINFO.sub(_userinfo, text)
    return text


TRUNCATED = "\u2026[TRUNCATED]"


def settle(value):
    """The rules until the text no longer changes (at most 8 passes more)."""
    text = redact_pass(value)
    for _ in range(8 if text != value else 0):
        again = redact_pass(text)
        if again == text:
            break
        text = again
    return text


def settle_and_cut(value, limit):
    was_cut = value.endswith(TRUNCATED)
    text = settle(value[:-len(TRUNCATED)] if was_cut else value)
    if len(text) > limit:
        return text[:limit] + TRUNCATED
    return text + TRUNCATED if was_cut else text


def redact_text(value, limit=None):
    if limit is None:
        return settle(value)
    text = settle_and_cut(value, limit)
    for _ in range(8):
        if not text.endswith(TRUNCATED):
            break
        again = settle_and_cut(text, limit)
        if again == text:
            break
        text = again
    return text


def mb_per_s(text, min_time=0.2):
    size = len(text.encode("utf-8"))
    runs, start = 0, time.perf_counter()
    while True:
        redact_text(text)
        runs += 1
        elapsed = time.perf_counter() - start
        if elapsed >= min_time and runs >= 3:
            return size * runs / elapsed / 1e6


def cpp_round(bench):
    """MB/s per input of one run of the C++ benchmark binary."""
    out = subprocess.run([str(bench), "--benchmark_format=json", "--benchmark_min_time=0.2"],
                         check=True, capture_output=True, text=True).stdout
    return {b["name"].split("/", 1)[1]: b["bytes_per_second"] / 1e6
            for b in json.loads(out)["benchmarks"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inputs", required=True, type=pathlib.Path)
    parser.add_argument("--cpp-bench", type=pathlib.Path)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    inputs = {p.stem: p.read_bytes().decode("utf-8") for p in sorted(args.inputs.glob("*.txt"))}
    # C++ and Python rounds alternate, and each side keeps its best round: on
    # a shared machine both then meet the same spread of disturbance.
    cpp, py = {}, {}
    for _ in range(args.rounds):
        if args.cpp_bench:
            for name, rate in cpp_round(args.cpp_bench).items():
                cpp[name] = max(cpp.get(name, 0.0), rate)
        for name, text in inputs.items():
            py[name] = max(py.get(name, 0.0), mb_per_s(text))

    print(f"{'input':<18} {'bytes':>6} {'C++ MB/s':>10} {'Python MB/s':>12} {'ratio':>8}  same output")
    for name, text in inputs.items():
        expected = (args.inputs / name).with_suffix(".out")
        same = "-"
        if expected.exists():
            same = "yes" if redact_text(text) == expected.read_bytes().decode("utf-8") else "NO"
        c = cpp.get(name)
        cols = (f"{c:>10.1f} {py[name]:>12.1f} {c / py[name]:>7.1f}x" if c
                else f"{'-':>10} {py[name]:>12.1f} {'-':>8}")
        print(f"{name:<18} {len(text.encode('utf-8')):>6} {cols}  {same}")


if __name__ == "__main__":
    main()
