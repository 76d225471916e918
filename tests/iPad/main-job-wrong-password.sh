#!/usr/bin/env bash
# tools/run-peers with an ITULVEX_PASSWORD that differs from the registrar's
# table: the registration is refused and the run exits 1.
#   main-job-wrong-password.sh RUN_PEERS BIN_DIR
set -uo pipefail
command -v kamailio >/dev/null 2>&1 || { echo "kamailio is not installed"; exit 77; }
out="$(ITULVEX_PASSWORD="not-the-table-one" PEER_LIFETIME=120 timeout 120 "$1" "$2" 2>&1)"
status=$?
echo "$out"
[ "$status" -eq 1 ] || { echo "main-job-wrong-password: exit status $status, not 1"; exit 1; }
grep -q "^iTulvex: registration refused (401" <<<"$out" || { echo "main-job-wrong-password: no refusal shown"; exit 1; }
