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
# An instance stands for a machine. With SCALE_PIN on (the default where the
# machine has 12 CPUs or more; SCALE_PIN=0 turns it off) wrk, nginx, each
# instance and PostgreSQL run on CPU sets of their own, printed first, so that
# one instance against three compares one machine's worth of service with three,
# instead of one process free to spread over all 15 cores against three sharing
# them. The same figures are then measured with every process free to run
# anywhere. Both runs use the same instance settings and the same PostgreSQL
# (fsync on, synchronous_commit on: every COMMIT waits for its WAL flush, as
# before). SCALE_INSTANCE_CPUS sets the CPUs per instance, default 1: measured
# here, one instance on one CPU keeps 0.9 of it busy, so its set is its limit;
# on 2 CPUs it used 1.6 of them and made no more clean-ups/s (its threads hand
# work to each other across CPUs). During each run the script
# prints the CPU each part used, in cores, the database's transactions per
# second and clean-ups per transaction (the batches the writers form), and the
# machine's load, which other jobs share.
#
# At a fixed 64 connections the load is closed: throughput is 64 divided by the
# time a clean-up takes, and most of that time is its wait for the group commit.
# A batch of new rounds within the quota is one round trip (BEGIN, the users'
# locks, the insert that reads consents and usage itself, COMMIT), and about
# 1.1 ms whether it holds 30 rounds or 12; a clean-up waits for about one and a
# half batches, so 64 connections give at most about 30 000 clean-ups/s however
# many instances share them. On the 15-core build machine, shared with other
# jobs, January 2027: pinned, one instance 24 800–25 500/s, three 30 300–32 500/s,
# ratio 1.2–1.3 against the goal of 2.5; p99 4–33 ms; unpinned 21 000–22 500 and
# 24 500–27 500/s. wrk with 4 threads and nginx with 4 workers gave the same
# figures before, so the load generator is not the limit.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) build=$BUILD ;; *) build=$root/$BUILD ;; esac
service=$build/voxlet-service
PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
SECONDS_PER_RUN=${SCALE_SECONDS:-10}
INSTANCE_CPUS=${SCALE_INSTANCE_CPUS:-1}
[ -x "$service" ] || { echo "scale bench: $service is not built"; exit 1; }
for tool in nginx wrk psql python3; do
  command -v "$tool" >/dev/null || { echo "scale bench: $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
[ -x "$PG_BIN/initdb" ] || { echo "scale bench: PostgreSQL 15 is not installed (scripts/install-deps.sh)"; exit 1; }

# The CPU sets: wrk, nginx, the three instances, PostgreSQL (the rest).
read -ra cpus < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
all_cpus=$(IFS=,; echo "${cpus[*]}")
pin=${SCALE_PIN:-auto}
[ "$pin" = auto ] && { [ "${#cpus[@]}" -ge 12 ] && pin=1 || pin=0; }
cpu_set() { local from=$1 count=$2; (IFS=,; echo "${cpus[*]:$from:$count}"); }
if [ "$pin" = 1 ]; then
  needed=$((2 + 2 + 3 * INSTANCE_CPUS + 2))
  [ "${#cpus[@]}" -ge "$needed" ] || { echo "scale bench: pinning needs $needed CPUs, this machine has ${#cpus[@]}"; exit 1; }
  set_wrk=$(cpu_set 0 2)
  set_nginx=$(cpu_set 2 2)
  set_instance=("$(cpu_set 4 "$INSTANCE_CPUS")" "$(cpu_set $((4 + INSTANCE_CPUS)) "$INSTANCE_CPUS")"
    "$(cpu_set $((4 + 2 * INSTANCE_CPUS)) "$INSTANCE_CPUS")")
  set_pg=$(cpu_set $((4 + 3 * INSTANCE_CPUS)) $((${#cpus[@]} - 4 - 3 * INSTANCE_CPUS)))
fi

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
# Interrupted (Ctrl-C, a time-out): the EXIT trap still stops the database, which
# runs in the background on its own and would otherwise outlive the script.
trap "exit 1" INT TERM
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The database.
mkdir -p "$work/pg" "$work/sockets" "$work/pglog"
[ "$(id -u)" = 0 ] && chown postgres: "$work/pg" "$work/sockets" "$work/pglog"
as_server "$PG_BIN/initdb" -D "$work/pg" -U postgres -E UTF8 --locale=C.UTF-8 --auth-local=trust \
  --auth-host=scram-sha-256 >"$work/initdb.log" 2>&1 || { cat "$work/initdb.log"; exit 1; }
pg_port=$(free_port)
pg_options="-c port=$pg_port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$work/sockets -c max_connections=200"
pg_start() { as_server taskset -c "${set_pg:-$all_cpus}" "$PG_BIN/pg_ctl" -D "$work/pg" -l "$work/pglog/server.log" -w -t 60 -o "$pg_options" start >/dev/null; }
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
SCALE_USERS_SHOWN=${SCALE_USERS:-64}
python3 - "$secret" "$SCALE_USERS_SHOWN" >"$work/tokens" <<'PY'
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

# Every process of a tree (threads included) onto a CPU set.
place() {
  local set=$1; shift
  local p
  for p in "$@"; do
    taskset -a -cp "$set" "$p" >/dev/null 2>&1
    place "$set" $(pgrep -P "$p")
  done
}
pg_pid() { head -1 "$work/pg/postmaster.pid"; }
# CPU time (clock ticks) of the processes of some trees, threads included.
ticks() {
  local total=0 p c
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] && total=$((total + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)))
    for c in $(pgrep -P "$p"); do total=$((total + $(ticks "$c"))); done
  done
  echo "$total"
}
busy_ticks() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 }' /proc/stat; }
commits() { sql -c "select xact_commit from pg_stat_database where datname = 'voxlet'"; }

# Service instances on fixed ports, so one can be started again where nginx expects it.
declare -A instance_pid instance_set
start_instance() {
  local port=$1
  VOXLET_DATABASE_URL=$url SUPABASE_JWT_SECRET=$secret VOXLET_STT_ENGINE=openai \
    VOXLET_STT_URL=http://127.0.0.1:9/v1 taskset -c "${instance_set[$port]:-$all_cpus}" "$service" \
    --listen "127.0.0.1:$port" --data-dir "$work/data" \
    >"$work/instance-$port.out" 2>>"$work/instance-$port.err" </dev/null &
  instance_pid[$port]=$!
  pids+=($!)
  for _ in $(seq 1 100); do
    grep -q "127.0.0.1:$port" "$work/instance-$port.out" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "scale bench: the instance on $port did not start"; cat "$work/instance-$port.err"; return 1
}

# One wrk run at 64 connections against PORT; prints "clean-ups/s p99" and, on
# the standard error, the CPU each part used and the batches the writers formed.
measure() {
  local port=$1; shift
  local tick; tick=$(getconf CLK_TCK)
  local t0 b0 s0 p0 n0 c0 t1 b1 s1 p1 n1 c1
  t0=$(date +%s%N); b0=$(busy_ticks); s0=$(ticks "$@"); p0=$(ticks "$(pg_pid)"); n0=$(ticks $nginx_pid); c0=$(commits)
  taskset -c "${set_wrk:-$all_cpus}" wrk -t2 -c64 -d"${SECONDS_PER_RUN}s" --latency \
    -s "$root/bench/service/clean-users.lua" "http://127.0.0.1:$port/api/clean" -- "$work/tokens" >"$work/wrk"
  t1=$(date +%s%N); b1=$(busy_ticks); s1=$(ticks "$@"); p1=$(ticks "$(pg_pid)"); n1=$(ticks $nginx_pid); c1=$(commits)
  grep 'Non-2xx' "$work/wrk" >&2
  local rps p99
  rps=$(awk '/Requests\/sec/ { printf "%.0f", $2 }' "$work/wrk")
  p99=$(awk '$1 == "99%" { print $2 }' "$work/wrk")
  awk -v t=$(((t1 - t0) / 1000000)) -v hz="$tick" -v s=$((s1 - s0)) -v p=$((p1 - p0)) -v n=$((n1 - n0)) \
    -v b=$((b1 - b0)) -v c=$((c1 - c0)) -v r="$rps" -v nginx="${nginx_pid:+1}" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
    'BEGIN { sec = t / 1000; printf "    CPU in cores: service %.2f, PostgreSQL %.2f%s, the whole machine %.2f (load average %s); %.0f transactions/s, %.1f clean-ups each\n",
      s / hz / sec, p / hz / sec, nginx ? sprintf(", nginx %.2f", n / hz / sec) : "", b / hz / sec, load, c / sec, (c > 0 ? r * sec / c : 0) }' >&2
  echo "$rps $p99"
}

ports=($(free_port) $(free_port) $(free_port))
if [ "$pin" = 1 ]; then
  for i in 0 1 2; do instance_set[${ports[$i]}]=${set_instance[$i]}; done
fi
for p in "${ports[@]}"; do start_instance "$p" || exit 1; done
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
taskset -c "${set_nginx:-$all_cpus}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
pids+=($!)
for _ in $(seq 1 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/healthz" && break; sleep 0.1; done

# One instance alone, then three behind nginx; nginx is idle in the first run.
compare() {
  local label=$1 one one_p99 three three_p99
  nginx_pid_saved=$nginx_pid; nginx_pid=
  read -r one one_p99 < <(measure "${ports[0]}" "${instance_pid[${ports[0]}]}")
  nginx_pid=$nginx_pid_saved
  echo "$label one instance: $one clean-ups/s, p99 $one_p99 (64 connections, ${SECONDS_PER_RUN} s)"
  read -r three three_p99 < <(measure "$nginx_port" "${instance_pid[${ports[0]}]}" "${instance_pid[${ports[1]}]}" \
    "${instance_pid[${ports[2]}]}")
  echo "$label three instances behind nginx: $three clean-ups/s, p99 $three_p99 (64 connections, ${SECONDS_PER_RUN} s)"
  awk -v a="$three" -v b="$one" -v l="$label" 'BEGIN { if (b > 0) printf "%s ratio: %.2f (goal: >= 2.5, with p99 under 50 ms)\n", l, a / b }'
}
echo "this machine: ${#cpus[@]} CPUs; $SCALE_USERS_SHOWN users"
if [ "$pin" = 1 ]; then
  place "$set_pg" "$(pg_pid)"
  echo "pinned: wrk on CPUs $set_wrk, nginx on $set_nginx, the instances on ${set_instance[0]} | ${set_instance[1]} | ${set_instance[2]}, PostgreSQL on $set_pg"
  compare "pinned:"
  place "$all_cpus" "$(pg_pid)" "$nginx_pid" "${instance_pid[${ports[0]}]}" "${instance_pid[${ports[1]}]}" \
    "${instance_pid[${ports[2]}]}"
  saved_wrk=$set_wrk; set_wrk=
  compare "unpinned:"
  set_wrk=$saved_wrk
  # The fault runs below run pinned again.
  place "$set_pg" "$(pg_pid)"
  place "$set_nginx" "$nginx_pid"
  for i in 0 1 2; do place "${set_instance[$i]}" "${instance_pid[${ports[$i]}]}"; done
else
  echo "not pinned (SCALE_PIN=0, or fewer than 12 CPUs): every process may run on any CPU"
  compare "unpinned:"
fi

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
