#!/usr/bin/env bash
# Starts a private PostgreSQL 15 (own data folder, port and socket directory),
# applies a stand-in for the hosted auth schema and then every migration, and
# runs the row-level security and statistics cases as a non-owner role. Then it
# runs the service's storage cases against the same database.
#
# Environment: BUILD (default build) is where the service's test binary is
# looked for; PG_BIN overrides the PostgreSQL binaries' folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
BUILD=${BUILD:-build}
case $BUILD in /*) ;; *) BUILD=$root/$BUILD ;; esac

# The server refuses to run as root, so as root it runs as the postgres user.
if [ "$(id -u)" = 0 ]; then
  as_server() { runuser -u postgres -- "$@"; }
else
  as_server() { "$@"; }
fi

work=$(mktemp -d /tmp/voxlet-supabase-test.XXXXXX)
data=$work/data
sockets=$work/sockets
mkdir -p "$sockets"
[ "$(id -u)" = 0 ] && chown -R postgres: "$work"

stop_server() {
  if [ -f "$data/postmaster.pid" ]; then
    as_server "$PG_BIN/pg_ctl" -D "$data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
service_password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')

as_server "$PG_BIN/initdb" -D "$data" -U postgres -E UTF8 --locale=C.UTF-8 \
  --auth-local=trust --auth-host=scram-sha-256 >"$work/initdb.log" 2>&1 \
  || { cat "$work/initdb.log"; exit 1; }
if ! as_server "$PG_BIN/pg_ctl" -D "$data" -l "$work/server.log" -w -t 60 \
    -o "-c port=$port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$sockets -c fsync=off -c full_page_writes=off" \
    start >/dev/null; then
  cat "$work/server.log"; exit 1
fi

export PGHOST=$sockets PGPORT=$port
psql_owner() { psql -X -q -v ON_ERROR_STOP=1 -U postgres "$@"; }

psql_owner -d postgres -c 'create database voxlet'
psql_owner -d voxlet -f "$here/auth_stub.sql" >/dev/null
for migration in "$root"/supabase/migrations/*.sql; do
  psql_owner -d voxlet -f "$migration" >/dev/null || { echo "migration failed: ${migration##*/}"; exit 1; }
done
# The service logs in with a role that bypasses row-level security, as the hosted
# service role does.
psql_owner -d voxlet -c "create role voxlet_service login bypassrls password '$service_password' in role service_role" >/dev/null

status=0
"$here/schema_test.sh" || status=1

# The service's storage cases, against the same database.
store_test=$BUILD/voxlet-service-store-tests
if [ -x "$store_test" ]; then
  echo "--- service storage cases on PostgreSQL"
  VOXLET_TEST_DATABASE_URL="postgresql://voxlet_service:$service_password@127.0.0.1:$port/voxlet" \
    PGHOST= "$store_test" --gtest_brief=1 || status=1
else
  echo "service storage cases: $store_test is not built; run make first"
  status=1
fi
exit $status
