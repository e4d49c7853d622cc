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

service_password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')

as_server "$PG_BIN/initdb" -D "$data" -U postgres -E UTF8 --locale=C.UTF-8 \
  --auth-local=trust --auth-host=scram-sha-256 >"$work/initdb.log" 2>&1 \
  || { cat "$work/initdb.log"; exit 1; }
# The port is one the system just handed out; another program can still take it before the
# server binds it, so a start that lost that race tries again on a fresh one.
started=
for attempt in 1 2 3 4 5; do
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  server_options="-c port=$port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$sockets -c fsync=off -c full_page_writes=off"
  if as_server "$PG_BIN/pg_ctl" -D "$data" -l "$work/server.log" -w -t 120 -o "$server_options" start >/dev/null; then
    started=1; break
  fi
  grep -q 'could not bind\|Address already in use' "$work/server.log" || break
  echo "port $port was taken before the server could bind it (attempt $attempt); trying another"
done
[ -n "$started" ] || { cat "$work/server.log"; exit 1; }

export PGHOST=$sockets PGPORT=$port PGCONNECT_TIMEOUT=10
psql_owner() { psql -X -q -v ON_ERROR_STOP=1 -U postgres "$@"; }

psql_owner -d postgres -c 'create database voxlet'
psql_owner -d voxlet -f "$here/auth_stub.sql" >/dev/null
for migration in "$root"/supabase/migrations/*.sql; do
  psql_owner -d voxlet -f "$migration" >/dev/null || { echo "migration failed: ${migration##*/}"; exit 1; }
done
# The service logs in with a role that bypasses row-level security, as the hosted
# service role does. The second login is one the storage must refuse (row-level
# security would hide its own rows from it), and the empty database one without
# the schema.
psql_owner -d voxlet >/dev/null <<SQL
create role voxlet_service login bypassrls password '$service_password' in role service_role;
create role rls_bound_login login password '$service_password' in role authenticated;
create database voxlet_empty;
SQL

status=0
timeout 300 "$here/schema_test.sh" || status=1

tcp_url() { echo "postgresql://$1:$service_password@127.0.0.1:$port/$2"; }
export VOXLET_TEST_DATABASE_URL=$(tcp_url voxlet_service voxlet)

# The storage's own cases: start-up refusals, rows as the console reads them,
# restarts. Built here from the storage source so this suite needs no other build.
echo "--- PostgreSQL storage cases"
if g++ -std=c++23 -O0 -Wall -Wextra -Wpedantic -I"$root/service/src" $(pkg-config --cflags libpq) \
    -o "$work/postgres_store_test" "$here/postgres_store_test.cpp" "$root/service/src/storage/postgres_store.cpp" \
    $(pkg-config --libs libpq) -lgtest -lgtest_main -pthread; then
  VOXLET_TEST_EMPTY_DATABASE_URL=$(tcp_url voxlet_service voxlet_empty) \
  VOXLET_TEST_RLS_LOGIN_URL=$(tcp_url rls_bound_login voxlet) \
  VOXLET_TEST_HOST_PORT=127.0.0.1:$port \
  VOXLET_TEST_AUTHENTICATOR_URL="postgresql://authenticator@/voxlet?host=$sockets&port=$port" \
  VOXLET_TEST_RESTART_COMMAND="$(declare -f as_server); as_server '$PG_BIN/pg_ctl' -D '$data' -l '$work/server.log' -m fast -w -t 120 restart >/dev/null" \
    timeout 300 "$work/postgres_store_test" --gtest_brief=1 || status=1
else
  status=1
fi

# The service's storage cases, against the same database.
store_test=$BUILD/voxlet_service_store_test
if [ -x "$store_test" ]; then
  echo "--- service storage cases on PostgreSQL"
  timeout 300 "$store_test" --gtest_brief=1 || status=1
else
  echo "service storage cases: $store_test is not built; run make first"
  status=1
fi

# The real service while the database stops and starts again under it.
http_test=$BUILD/voxlet_service_http_test
if [ -x "$http_test" ]; then
  echo "--- the service through a PostgreSQL outage"
  VOXLET_TEST_PG_STOP_COMMAND="$(declare -f as_server); as_server '$PG_BIN/pg_ctl' -D '$data' -m fast -w -t 120 stop >/dev/null" \
  VOXLET_TEST_PG_START_COMMAND="$(declare -f as_server); as_server '$PG_BIN/pg_ctl' -D '$data' -l '$work/server.log' -w -t 120 -o '$server_options' start >/dev/null" \
    timeout 300 "$http_test" --gtest_brief=1 --gtest_filter='PostgresOutage.*' || status=1
else
  echo "service through an outage: $http_test is not built; run make first"
  status=1
fi

# The service binary itself on this database.
service=$BUILD/voxlet-service
if [ -x "$service" ]; then
  echo "--- the service on PostgreSQL"
  mkdir -p "$work/service"
  SERVICE=$service DATABASE_URL=$VOXLET_TEST_DATABASE_URL EMPTY_DATABASE_URL=$(tcp_url voxlet_service voxlet_empty) \
    WORK=$work/service timeout 180 "$here/service_test.sh" || status=1
else
  echo "service on PostgreSQL: $service is not built; run make first"
  status=1
fi
exit $status
