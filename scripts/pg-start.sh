#!/usr/bin/env bash
# Starts the private PostgreSQL 15 cluster the tests and benchmarks use and
# prints its connection text as the last line of stdout.
#
#   ZAV_VAR       working folder of the project (default <repo>/var)
#   ZAV_PG_DIR    cluster folder (default $ZAV_VAR/pg)
#   ZAV_PG_PORT   TCP port on 127.0.0.1 (default 54329)
#   ZAV_PG_BIN    PostgreSQL binaries (default /usr/lib/postgresql/15/bin)
#
# The cluster listens on loopback only, keeps its unix socket in its own folder
# and has one login role zav/zav owning the database zav. Running it again
# while the cluster is up only checks that it answers.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
var=${ZAV_VAR:-$repo/var}
pgdir=${ZAV_PG_DIR:-$var/pg}
port=${ZAV_PG_PORT:-54329}
bin=${ZAV_PG_BIN:-/usr/lib/postgresql/15/bin}
timeout=${ZAV_PG_TIMEOUT:-30}

fail() { echo "pg-start: $*" >&2; exit 1; }

for tool in initdb pg_ctl pg_isready psql postgres; do
  [[ -x $bin/$tool ]] || [[ $tool == psql && -x $(command -v psql || true) ]] ||
    fail "$bin/$tool not found: install the Debian package postgresql-15 (scripts/deps.sh)"
done
psql=$bin/psql
[[ -x $psql ]] || psql=$(command -v psql)
[[ $port =~ ^[0-9]+$ ]] || fail "ZAV_PG_PORT must be a port number, not '$port'"

# The server refuses to run as root: as root everything runs as the postgres
# user, otherwise as whoever calls this script.
if [[ $(id -u) -eq 0 ]]; then
  id postgres >/dev/null 2>&1 || fail "the system user 'postgres' does not exist"
  owner=postgres
  as_owner() { runuser -u postgres -- "$@"; }
else
  owner=$(id -un)
  as_owner() { "$@"; }
fi

mkdir -p "$var"
if [[ ! -s $pgdir/PG_VERSION ]]; then
  [[ -e $pgdir && -n $(ls -A "$pgdir" 2>/dev/null) ]] &&
    fail "$pgdir exists, is not empty and holds no cluster: move it away or set ZAV_PG_DIR"
  mkdir -p "$pgdir"
  chown "$owner" "$pgdir"
  chmod 700 "$pgdir"
  pwfile=$(mktemp)
  trap 'rm -f "$pwfile"' EXIT
  echo zav >"$pwfile"
  chown "$owner" "$pwfile"
  # C collation: ORDER BY on text agrees with SQLite's byte order.
  as_owner "$bin/initdb" -D "$pgdir" -U zav --pwfile="$pwfile" -E UTF8 --locale=C \
    --auth-local=trust --auth-host=scram-sha-256 >"$pgdir.initdb.log" 2>&1 ||
    fail "initdb failed, see $pgdir.initdb.log"
  rm -f "$pwfile"
  {
    echo "# written by scripts/pg-start.sh"
    echo "listen_addresses = '127.0.0.1'"
    echo "unix_socket_directories = '$pgdir'"
    echo "max_connections = 100"
  } >>"$pgdir/postgresql.conf"
  # Only loopback TCP with a password; the socket (in a folder only the owner
  # can enter) is for this script.
  {
    echo "local all all trust"
    echo "host  all all 127.0.0.1/32 scram-sha-256"
  } >"$pgdir/pg_hba.conf"
fi

if ! as_owner "$bin/pg_ctl" -D "$pgdir" status >/dev/null 2>&1; then
  as_owner "$bin/pg_ctl" -D "$pgdir" -l "$pgdir/server.log" -o "-p $port" -w -t "$timeout" start >/dev/null ||
    fail "the server did not start, see $pgdir/server.log"
fi

deadline=$((SECONDS + timeout))
until "$bin/pg_isready" -q -h 127.0.0.1 -p "$port" -d zav -U zav; do
  ((SECONDS < deadline)) || fail "the server does not accept connections on 127.0.0.1:$port after ${timeout}s (see $pgdir/server.log)"
  sleep 0.2
done

# The database zav exists once; the role may create the fresh databases the
# tests use.
if [[ $(as_owner "$psql" -h "$pgdir" -p "$port" -U zav -d postgres -XAtc "SELECT 1 FROM pg_database WHERE datname = 'zav'") != 1 ]]; then
  as_owner "$psql" -h "$pgdir" -p "$port" -U zav -d postgres -Xqc "CREATE DATABASE zav OWNER zav" >/dev/null ||
    fail "could not create the database zav"
fi

echo "postgresql://zav:zav@127.0.0.1:$port/zav"
