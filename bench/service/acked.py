#!/usr/bin/env python3
"""Clean-ups through a load balancer while faults happen, remembering every round
the service acknowledged as stored.

  acked.py PORT TOKEN SECONDS CLIENTS OUT DIRECT_PORTS

Each client sends clean-ups with its own round ids and "reportStored"; a round
counts as acknowledged when its whole answer arrived and ended with
{"stored":true}. Every fifth acknowledged round is then deleted through another
instance directly (DIRECT_PORTS, comma-separated), right after the answer: the
round must be there for it. Writes the acknowledged ids that were not deleted to
OUT, one a line (leaving out those whose delete got no answer at all, since it
may have been done), and prints the counts.
"""
import http.client
import json
import sys
import threading
import time
import uuid

REPORT_MARK = "\x1e"
DELETE_EVERY = 5


def main():
    port, token, seconds, clients, out, direct = sys.argv[1:7]
    direct_ports = [int(p) for p in direct.split(",") if p]
    deadline = time.monotonic() + float(seconds)
    lock = threading.Lock()
    kept, counts = [], {"acknowledged": 0, "not stored": 0, "failed": 0, "deleted elsewhere": 0,
                        "delete refused": 0, "delete found nothing": 0, "delete failed": 0,
                        "delete unanswered": 0}
    headers = {"Content-Type": "application/json", "Authorization": "Bearer " + token}

    def count(name):
        with lock:
            counts[name] += 1

    def client(n):
        conn = None
        others = {}
        i = 0
        while time.monotonic() < deadline:
            i += 1
            round_id = str(uuid.uuid4())
            body = json.dumps({"transcript": f"scale test {n} {i}", "roundId": round_id, "reportStored": True})
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=30)
                conn.request("POST", "/api/clean", body, headers)
                r = conn.getresponse()
                text = r.read().decode("utf-8", "replace")
            except (OSError, http.client.HTTPException):
                conn = None
                count("failed")
                continue
            mark = text.find(REPORT_MARK)
            report = json.loads(text[mark + 1:]) if r.status == 200 and mark >= 0 else {}
            if not report.get("stored"):
                count("not stored" if r.status == 200 else "failed")
                continue
            count("acknowledged")
            if direct_ports and i % DELETE_EVERY == 0:
                target = direct_ports[(n + i) % len(direct_ports)]
                try:
                    other = others.get(target) or http.client.HTTPConnection("127.0.0.1", target, timeout=30)
                    others[target] = other
                    other.request("POST", "/api/delete-round", json.dumps({"roundId": round_id}), headers)
                    d = other.getresponse()
                    d.read()
                except (OSError, http.client.HTTPException):
                    # No answer (the instance was killed, say): the delete may
                    # have been committed all the same, so this round is
                    # counted neither as kept nor as deleted.
                    others.pop(target, None)
                    count("delete unanswered")
                    continue
                if d.status == 200:
                    count("deleted elsewhere")
                    continue
                count({503: "delete refused", 404: "delete found nothing"}.get(d.status, "delete failed"))
            with lock:
                kept.append(round_id)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(int(clients))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    with open(out, "w") as f:
        f.write("".join(k + "\n" for k in kept))
    print(", ".join(f"{v} {k}" for k, v in counts.items()))


if __name__ == "__main__":
    main()
