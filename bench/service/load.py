#!/usr/bin/env python3
"""Service figures under load, on 127.0.0.1.

  load.py slow PORT     /healthz latency while 100 slow clients hold connections
                        open, each sending one header byte every 10 s.
  load.py vocabulary PORT
                        /api/clean time for a 5000-word transcript with a
                        5000-entry vocabulary (rules engine).
"""
import http.client
import json
import random
import socket
import statistics
import sys
import time

SLOW_CLIENTS = 100
SLOW_BYTE_EVERY_S = 10
HEALTH_PROBES = 20
VOCABULARY_RUNS = 21


def healthz_ms(port):
    start = time.monotonic()
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        conn.request("GET", "/healthz")
        ok = conn.getresponse().status == 200
        conn.close()
    except OSError:
        ok = False
    return (time.monotonic() - start) * 1000, ok


def slow(port):
    sockets = []
    for _ in range(SLOW_CLIENTS):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"G")
        sockets.append(s)
    times, failures = [], 0
    last_byte = time.monotonic()
    for _ in range(HEALTH_PROBES):
        ms, ok = healthz_ms(port)
        times.append(ms)
        failures += 0 if ok else 1
        if time.monotonic() - last_byte >= SLOW_BYTE_EVERY_S:
            for s in sockets:
                try:
                    s.sendall(b"E")
                except OSError:
                    pass  # the service closed it: that is what a deadline does
            last_byte = time.monotonic()
        time.sleep(0.1)
    for s in sockets:
        s.close()
    print(f"/healthz with {SLOW_CLIENTS} slow clients: median {statistics.median(times):.1f} ms, "
          f"max {max(times):.1f} ms, {failures} of {HEALTH_PROBES} failed")


def vocabulary(port):
    rng = random.Random(7)
    words = [f"word{i}" for i in range(3000)]
    transcript = " ".join(rng.choice(words) for _ in range(5000))
    vocab = [f"Word{i} Name{i % 50}" if i % 3 else f"Word{i}" for i in range(5000)]
    body = json.dumps({"transcript": transcript, "vocabulary": vocab, "replacements": []})
    times = []
    for _ in range(VOCABULARY_RUNS + 1):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        start = time.monotonic()
        conn.request("POST", "/api/clean", body, {"Content-Type": "application/json"})
        response = conn.getresponse()
        response.read()
        times.append((time.monotonic() - start) * 1000)
        conn.close()
        if response.status != 200:
            print(f"/api/clean answered {response.status}")
            return
    times = times[1:]  # the first warms up
    print(f"rules clean-up, 5000 words x 5000 vocabulary entries ({len(body) // 1024} KB request): "
          f"median {statistics.median(times):.1f} ms over {len(times)} runs, max {max(times):.1f} ms "
          f"(goal: <= 20 ms)")


if __name__ == "__main__":
    {"slow": slow, "vocabulary": vocabulary}[sys.argv[1]](int(sys.argv[2]))
