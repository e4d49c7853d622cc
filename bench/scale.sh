#!/usr/bin/env bash
# The service scaled out on PostgreSQL: a private PostgreSQL 15 (fsync on), one
# instance, then three instances behind Debian's nginx (round-robin, keep-alive).
# Prints /api/clean throughput and p99 at 64 connections for one instance and for
# three, and their ratio. Then, under load through nginx, one instance is killed
# (SIGKILL) and started again and PostgreSQL is stopped for 5 s and started
# again: prints how many acknowledged rounds are missing afterwards (0 is the
# only right answer), how deletes sent to another instance right after their
# clean-up fared, and how often each instance logged the outage.
#
# At a fixed 64 connections the load is closed: throughput is 64 divided by the
# time a clean-up takes, and most of that time is its wait for the group commit
# (one transaction per batch: the users' consents in one read, then BEGIN with
# the users' locks and usage read sent together, the insert, the COMMIT). Three
# instances do not make that wait shorter; their batches are smaller and share
# the database's WAL flushes, so the ratio only grows where one instance runs out
# of CPU first. On the 15-core build machine, shared with other jobs (figures
# vary by a third from run to run), January 2027: one instance 13 600–16 000
# clean-ups/s with p99 8–12 ms, three instances 17 800–20 200/s with p99 7–9 ms,
# ratio 1.2–1.3 against the goal of 2.5. Before the batch read its consents in
# one query (one query per user) one instance made 7 200–8 000/s and three
# 13 600–14 800/s, ratio 1.9: the ratio was higher because one instance was
# slower. wrk with 4 threads and nginx with 4 workers give the same figures, so
# the load generator is not the limit.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) build=$BUILD ;; *) build=$root/$BUILD ;; esac
service=$build/voxlet-service
PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
SECONDS_PER_RUN=${SCALE_SECONDS:-10}
[ -x "$service" ] || { echo "scale bench: $service is not built"; exit 1; }
for tool in nginx wrk psql python3; do
  command -v "$tool" >/dev/null || { echo "scale bench: $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
[ -x "$PG_BIN/initdb" ] || { echo "scale bench: PostgreSQL 15 is not installed (scripts/install-deps.sh)"; exit 1; }

if [ "$(id -u)" = 0 ]; then as_server() { runuser -u postgres -- "$@"; }; else as_server() { "$@"; }; fi
work=$(mktemp -d /tmp/voxlet-scale.XXXXXX)
chmod 755 "$work"
pids=()
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  [ -f "$work/pg/postmaster.pid" ] && as_server "$PG_BIN/pg_ctl" -D "$work/pg" -m immediate -w stop >/dev/null 2>&1
  rm -rf "$work"
}
trap stop_all EXIT
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The database.
mkdir -p "$work/pg" "$work/sockets" "$work/pglog"
[ "$(id -u)" = 0 ] && chown postgres: "$work/pg" "$work/sockets" "$work/pglog"
as_server "$PG_BIN/initdb" -D "$work/pg" -U postgres -E UTF8 --locale=C.UTF-8 --auth-local=trust \
  --auth-host=scram-sha-256 >"$work/initdb.log" 2>&1 || { cat "$work/initdb.log"; exit 1; }
pg_port=$(free_port)
pg_options="-c port=$pg_port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$work/sockets -c max_connections=200"
pg_start() { as_server "$PG_BIN/pg_ctl" -D "$work/pg" -l "$work/pglog/server.log" -w -t 60 -o "$pg_options" start >/dev/null; }
pg_stop() { as_server "$PG_BIN/pg_ctl" -D "$work/pg" -m fast -w -t 60 stop >/dev/null; }
pg_start || { cat "$work/pglog/server.log"; exit 1; }
export PGHOST=$work/sockets PGPORT=$pg_port
sql() { psql -X -q -tA -v ON_ERROR_STOP=1 -U postgres -d voxlet "$@"; }
psql -X -q -U postgres -d postgres -c 'create database voxlet'
sql -f "$root/supabase/tests/auth_stub.sql" >/dev/null
for m in "$root"/supabase/migrations/*.sql; do sql -f "$m" >/dev/null || { echo "migration failed: $m"; exit 1; }; done
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
sql -c "create role voxlet_service login bypassrls password '$password' in role service_role"
url="postgresql://voxlet_service:$password@127.0.0.1:$pg_port/voxlet"

# Tokens for SCALE_USERS users (default 64), as Supabase would sign them: the load
# comes from many users, as it would behind a real load balancer. One user's writes
# take turns (the quota check and the usage count), so batches on different
# instances that share users take turns too; a real deployment at these rates has
# far more users than connections, which a larger SCALE_USERS models.
secret=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
python3 - "$secret" "${SCALE_USERS:-64}" >"$work/tokens" <<'PY'
import base64, hashlib, hmac, json, sys, time, uuid
def b64url(b): return base64.urlsafe_b64encode(b).rstrip(b"=").decode()
def part(o): return b64url(json.dumps(o, separators=(",", ":")).encode())
secret, users = sys.argv[1].encode(), int(sys.argv[2])
header = part({"alg": "HS256", "typ": "JWT"})
for _ in range(users):
    signed = header + "." + part({"sub": str(uuid.uuid4()), "role": "authenticated", "exp": int(time.time()) + 3600})
    print(signed + "." + b64url(hmac.new(secret, signed.encode(), hashlib.sha256).digest()))
PY
token=$(head -1 "$work/tokens")

# Service instances on fixed ports, so one can be started again where nginx expects it.
declare -A instance_pid
start_instance() {
  local port=$1
  VOXLET_DATABASE_URL=$url SUPABASE_JWT_SECRET=$secret VOXLET_STT_ENGINE=openai \
    VOXLET_STT_URL=http://127.0.0.1:9/v1 "$service" --listen "127.0.0.1:$port" --data-dir "$work/data" \
    >"$work/instance-$port.out" 2>>"$work/instance-$port.err" </dev/null &
  instance_pid[$port]=$!
  pids+=($!)
  for _ in $(seq 1 100); do
    grep -q "127.0.0.1:$port" "$work/instance-$port.out" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "scale bench: the instance on $port did not start"; cat "$work/instance-$port.err"; return 1
}

measure() {
  wrk -t2 -c64 -d"${SECONDS_PER_RUN}s" --latency -s "$root/bench/service/clean-users.lua" \
    "http://127.0.0.1:$1/api/clean" -- "$work/tokens" >"$work/wrk"
  grep 'Non-2xx' "$work/wrk" >&2
  local rps p99
  rps=$(awk '/Requests\/sec/ { printf "%.0f", $2 }' "$work/wrk")
  p99=$(awk '$1 == "99%" { print $2 }' "$work/wrk")
  echo "$rps $p99"
}

ports=($(free_port) $(free_port) $(free_port))
start_instance "${ports[0]}" || exit 1
read -r one one_p99 < <(measure "${ports[0]}")
echo "one instance: $one clean-ups/s, p99 $one_p99 (64 connections, ${SECONDS_PER_RUN} s)"

start_instance "${ports[1]}" || exit 1
start_instance "${ports[2]}" || exit 1
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  upstream voxlet {
    server 127.0.0.1:${ports[0]} max_fails=0;
    server 127.0.0.1:${ports[1]} max_fails=0;
    server 127.0.0.1:${ports[2]} max_fails=0;
    keepalive 64;
  }
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://voxlet;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
      proxy_next_upstream error timeout;
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 1 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/healthz" && break; sleep 0.1; done
read -r three three_p99 < <(measure "$nginx_port")
echo "three instances behind nginx: $three clean-ups/s, p99 $three_p99 (64 connections, ${SECONDS_PER_RUN} s)"
awk -v a="$three" -v b="$one" 'BEGIN { if (b > 0) printf "ratio: %.2f (goal: >= 2.5, with p99 under 50 ms; this machine has %d cores)\n", a / b, '"$(nproc)"' }'

echo "--- faults under load: one instance killed and started again, PostgreSQL stopped for 5 s"
python3 "$root/bench/service/acked.py" "$nginx_port" "$token" 20 16 "$work/acked" \
  "${ports[0]},${ports[1]},${ports[2]}" >"$work/load" &
load=$!
sleep 4
kill -KILL "${instance_pid[${ports[1]}]}"
wait "${instance_pid[${ports[1]}]}" 2>/dev/null
start_instance "${ports[1]}" || exit 1
sleep 4
pg_stop
sleep 5
pg_start
wait "$load"
echo "client: $(cat "$work/load")"
sql -c "create table bench_acked (id uuid)"
sql -c "\\copy bench_acked from '$work/acked'"
missing=$(sql -c "select count(*) from bench_acked a where not exists (select 1 from public.dictation_events d where d.id = a.id)")
echo "acknowledged rounds missing afterwards: $missing of $(wc -l <"$work/acked")"
for p in "${ports[@]}"; do
  echo "instance $p logged the outage $(grep -c 'storage unavailable' "$work/instance-$p.err") time(s), its end $(grep -c 'storage is available again' "$work/instance-$p.err") time(s)"
done
