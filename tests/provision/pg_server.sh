#!/usr/bin/env bash
# A PostgreSQL server of the tests' own: a cluster in DIR/data, listening only
# on a Unix socket in DIR, never on TCP and never the machine's own cluster.
#   pg_server.sh start DIR PORT   makes DIR afresh, starts the server, adds the roles;
#                                 DIR/port names the port for the tests
#   pg_server.sh stop DIR         stops it and removes DIR
#   pg_server.sh halt DIR         stops it at once (as a crash would), keeps DIR
#   pg_server.sh resume DIR       starts the cluster in DIR again
#   pg_server.sh freeze DIR       stops every process of the server (SIGSTOP): it
#                                 answers nothing while its connections stay up
#   pg_server.sh thaw DIR         lets them go on
# As root the server runs as nobody (PostgreSQL refuses root). Roles:
# beacon_admin (superuser, trusted on the socket) and beacon_line (a login
# with a password, scram-sha-256), which holds no rights until granted.
set -euo pipefail

bin=${BEACON_PG_BIN:-/usr/lib/postgresql/15/bin}
action=$1
dir=$2

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}

start_cluster() {
    # -w waits until the server takes connections.
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null
}

case "$action" in
start)
    port=$3
    [ -f "$dir/data/postmaster.pid" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    mkdir -p "$dir"
    chmod 700 "$dir"
    [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U beacon_admin --auth-local=trust --auth-host=reject \
        --encoding=UTF8 --locale=C --no-sync >"$dir/initdb.log"
    cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
port = $port
max_connections = 120
shared_buffers = 32MB
fsync = ${BEACON_PG_FSYNC:-off}
full_page_writes = ${BEACON_PG_FSYNC:-off}
CONF
    # The line role signs in with its password; everyone else is trusted.
    cat >"$dir/data/pg_hba.conf" <<HBA
local all beacon_line scram-sha-256
local all all trust
HBA
    start_cluster
    echo "$port" >"$dir/port"
    "$bin/psql" -h "$dir" -p "$port" -U beacon_admin -d postgres -qAt -v ON_ERROR_STOP=1 \
        -c "CREATE ROLE beacon_line LOGIN PASSWORD 'line-password'" >/dev/null
    ;;
halt)
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null
    ;;
resume)
    start_cluster
    ;;
freeze | thaw)
    signal=STOP
    [ "$action" = thaw ] && signal=CONT
    postmaster=$(head -n 1 "$dir/data/postmaster.pid")
    # Stopped, the postmaster starts no child; its children then follow.
    if [ "$signal" = STOP ]; then
        kill -STOP "$postmaster"
        pkill -STOP -P "$postmaster" || true
    else
        pkill -CONT -P "$postmaster" || true
        kill -CONT "$postmaster"
    fi
    ;;
stop)
    [ -f "$dir/data/postmaster.pid" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 start DIR PORT | stop DIR | halt DIR | resume DIR | freeze DIR | thaw DIR" >&2
    exit 2
    ;;
esac
