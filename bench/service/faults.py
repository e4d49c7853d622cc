#!/usr/bin/env python3
"""Figures for the service under hostile load: peak memory for requests that try
to make it hold memory, and /healthz latency while connections or a hung
upstream press on it. Usage: faults.py CASE PORT PID [UPSTREAM_PORT]."""
import json
import socket
import sys
import threading
import time


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def connect(port, source="127.0.0.1"):
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def status_of(s, timeout=30):
    s.settimeout(timeout)
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, OSError):
        return 0
    parts = data.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0


def post(port, path, body, timeout=60):
    s = connect(port)
    raw = body.encode()
    s.sendall(
        f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        f"Content-Length: {len(raw)}\r\nConnection: close\r\n\r\n".encode() + raw)
    status = status_of(s, timeout)
    s.close()
    return status


def healthz_ms(port):
    start = time.monotonic()
    s = connect(port)
    s.sendall(b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    status = status_of(s, 30)
    s.close()
    return (time.monotonic() - start) * 1000, status


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def trailers(port, pid):
    before = peak_rss_mb(pid)
    s = connect(port)
    body = b'{"transcript":"hello world"}'
    s.sendall(b"POST /api/clean HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
              b"Transfer-Encoding: chunked\r\n\r\n" + b"%x\r\n" % len(body) + body + b"\r\n0\r\n")
    line = b"X-Flood: " + b"a" * 54 + b"\r\n"
    block = line * 16384
    sent = 0
    s.settimeout(0.0)
    try:
        while sent < 1000 * 1024 * 1024:
            try:
                if s.recv(1, socket.MSG_PEEK):
                    break
            except BlockingIOError:
                pass
            s.settimeout(10)
            s.sendall(block)
            s.settimeout(0.0)
            sent += len(block)
    except OSError:
        pass
    status = status_of(s)
    s.close()
    print(f"trailer flood: answered {status} after {sent / 1048576:.1f} MB sent; "
          f"peak RSS {before:.0f} -> {peak_rss_mb(pid):.0f} MB (bound: + 32 MB)")


def answers(port, pid):
    before = peak_rss_mb(pid)
    current = "a " * (512 * 1024)
    start = time.monotonic()
    status = post(port, "/api/command",
                  json.dumps({"transcript": "replace a with " + "X" * 1980, "current": current}))
    ms = (time.monotonic() - start) * 1000
    print(f"replace on a 1 MiB text, 1980-byte replacement: {status} in {ms:.0f} ms; "
          f"peak RSS {before:.0f} -> {peak_rss_mb(pid):.0f} MB")
    before = peak_rss_mb(pid)
    status = post(port, "/api/clean", json.dumps(
        {"transcript": "a " * 400000, "replacements": [{"from": "a", "to": "b" * 200}]}))
    print(f"clean-up of 400 000 words each replaced by 200 bytes: {status}; "
          f"peak RSS {before:.0f} -> {peak_rss_mb(pid):.0f} MB (bound for both: + 48 MB)")


def uploads(port, pid, count=100, megabytes=12):
    before = peak_rss_mb(pid)
    block = b"u" * (1024 * 1024)
    held = []
    for _ in range(count):
        s = connect(port)
        s.sendall(b"POST /api/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  b"Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 25000000\r\n\r\n")
        for _ in range(megabytes):
            s.sendall(block)
        held.append(s)
    print(f"{count} uploads of {megabytes} MB each, never finished: peak RSS {before:.0f} -> "
          f"{peak_rss_mb(pid):.0f} MB, now {rss_mb(pid):.0f} MB (bound: + 64 MB)")
    for s in held:
        s.close()


def descriptors(port, pid, count=1100):
    held, refused = [], 0
    for _ in range(count):
        held.append(connect(port, "127.0.0.2"))
    samples = []
    for _ in range(50):
        ms, status = healthz_ms(port)
        samples.append(ms)
    for s in held:
        s.setblocking(False)
        try:
            if s.recv(12).startswith(b"HTTP/1.1 503"):
                refused += 1
        except (BlockingIOError, OSError):
            pass
    print(f"{count} idle connections at an open-file limit of 1024: {refused} answered 503; /healthz "
          f"(status {status}) p50 {percentile(samples, 0.5):.1f} ms, max {max(samples):.1f} ms (goal: < 100 ms)")
    for s in held:
        s.close()


def upstream(port, pid, count=100):
    threads = [threading.Thread(target=post, args=(port, "/api/clean", '{"transcript":"hello there"}', 120))
               for _ in range(count)]
    for t in threads:
        t.start()
    time.sleep(1)  # the clean-ups reach the hung upstream; a figure, not a check
    health, other = [], []
    for _ in range(20):
        health.append(healthz_ms(port)[0])
        start = time.monotonic()
        post(port, "/api/extract-audio", '{"at":1700000000000,"final":"Not there."}')
        other.append((time.monotonic() - start) * 1000)
    print(f"{count} clean-ups on a hung upstream: /healthz p50 {percentile(health, 0.5):.1f} ms max "
          f"{max(health):.1f} ms; /api/extract-audio p50 {percentile(other, 0.5):.1f} ms max {max(other):.1f} ms "
          f"(goal: < 100 ms)")
    return threads


if __name__ == "__main__":
    case, port, pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    {"trailers": trailers, "answers": answers, "uploads": uploads, "descriptors": descriptors,
     "upstream": upstream}[case](port, pid)
