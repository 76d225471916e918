#!/usr/bin/env bash
# Runs the main job with one call and checks it went through: exit status 0,
# the call connected and ended, the account unregistered.
#   main-job-call.sh RUN_PEERS BIN_DIR
set -uo pipefail
command -v baresip >/dev/null 2>&1 || { echo "baresip is not installed"; exit 77; }
# The bound is for a loaded machine: the peers' start (two keys made for
# prosody, its users) and the leak check at exit take half a minute there.
run() { out="$(PEER_LIFETIME=80 timeout 80 "$1" "$2" --call bob --call-seconds 1 2>&1)"; status=$?; }
run "$@"
# A port taken by another test between its choice and baresip's bind: once more.
if grep -q "baresip did not register" <<<"$out"; then run "$@"; fi
echo "$out"
[ "$status" -eq 0 ] || { echo "main-job-call: exit status $status"; exit 1; }
for line in "iTulvex: registered" "iTulvex: connected" "iTulvex: call ended" "iTulvex: unregistered"; do
  grep -q "^$line" <<<"$out" || { echo "main-job-call: no \"$line\""; exit 1; }
done
