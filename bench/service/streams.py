"""64 clean-up streams at once through the service, against a slow fake upstream.

The fake upstream sends each answer as 10 pieces 100 ms apart (about 1 s per
stream). If the service served streams one after another, 64 of them would take
about a minute; served side by side they take about one second.
"""
import http.client
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PIECES, GAP = 10, 0.1


class Upstream(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()

        def chunk(data):
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()

        for i in range(PIECES):
            event = {"choices": [{"delta": {"content": "word%d " % i}}]}
            chunk(("data: %s\n\n" % json.dumps(event)).encode())
            time.sleep(GAP)
        chunk(b"data: [DONE]\n\n")
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


class Server(ThreadingHTTPServer):
    request_queue_size = 256
    daemon_threads = True


def serve_upstream():
    server = Server(("127.0.0.1", 0), Upstream)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def one_stream(port, results, i):
    start = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    body = json.dumps({"transcript": "stream %d" % i, "vocabulary": [], "replacements": [], "speechMs": 1000})
    conn.request("POST", "/api/clean", body, {"Content-Type": "application/json"})
    resp = conn.getresponse()
    first = None
    text = b""
    while True:
        data = resp.read1(65536)
        if not data:
            break
        if first is None:
            first = time.monotonic() - start
        text += data
    results[i] = (resp.status, first, time.monotonic() - start, text)


def main():
    if sys.argv[1] == "upstream":
        print(serve_upstream(), flush=True)
        threading.Event().wait()
    port, n = int(sys.argv[2]), int(sys.argv[3])
    results = [None] * n
    threads = [threading.Thread(target=one_stream, args=(port, results, i)) for i in range(n)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    wall = time.monotonic() - start
    ok = [r for r in results if r and r[0] == 200 and r[3].count(b"word") == PIECES]
    firsts = sorted(r[1] for r in ok)
    totals = sorted(r[2] for r in ok)
    one = PIECES * GAP
    print("clean-up streams at once          : %d (%d complete)" % (n, len(ok)))
    if ok:
        print("one stream alone would take        : %.2f s" % one)
        print("all %d streams took (wall)          : %.2f s (served one by one: ~%.0f s)" % (n, wall, n * one))
        print("first piece, median / slowest      : %.3f s / %.3f s" % (firsts[len(firsts) // 2], firsts[-1]))
        print("stream time, median / slowest      : %.2f s / %.2f s" % (totals[len(totals) // 2], totals[-1]))
    return 0 if len(ok) == n else 1


if __name__ == "__main__":
    sys.exit(main())
