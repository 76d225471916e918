#!/usr/bin/env bash
# The main job as a user meets it: --help, arguments it refuses (each named
# in the error, exit 2), a home folder it cannot use, and against kamailio:
# a wrong password read from standard input exits 1, the right one registers
# at the realm's own port, an incoming message is shown, a second start on
# its home folder leaves it alone, links it cannot act on are refused (the
# start ends 1, both terminals say why) and one handed while it is stopped
# never arrives, debug lines stay in the log file, SIGTERM
# unregisters and exits 0, started again with its home it registers without
# loading libxml2, --ca lets it register over TLS with a registrar whose
# certificate a private CA signed, and a registrar that never answers is
# said to be silent (and not to have unregistered us at SIGTERM).
#   main-job-options.sh KAMAILIO_DIR BIN_DIR
set -uo pipefail
kamailio_dir="$1"
bin="$2/itulvex"
work="$(mktemp -d "${TMPDIR:-/tmp}/itulvex-options.XXXXXX")"
kamailio_pid=""
client_pid=""
silent_pid=""
cleanup() {
  [ -n "$client_pid" ] && kill -KILL "$client_pid" 2>/dev/null
  [ -n "$silent_pid" ] && kill -KILL "$silent_pid" 2>/dev/null
  [ -n "$kamailio_pid" ] && kill -TERM -- "-$kamailio_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "main-job-options: $*"; exit 1; }
# The runs' sockets in a runtime folder of this test's own.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# --help names every option and its default.
help="$("$bin" --help)" || fail "--help exited $?"
for option in --home --realm --user --password --proxy --transport --ca --call --call-seconds --verbose --help; do
  grep -q -- "^  $option " <<<"$help" || fail "--help does not list $option"
done
[ "$(grep -c "default" <<<"$help")" -ge 9 ] || fail "--help does not give the defaults:"$'\n'"$help"

# Refused arguments: exit 2 and the reason, naming what was wrong.
touch "$work/a-file"
while IFS='|' read -r args expected; do
  # shellcheck disable=SC2086
  out="$("$bin" $args 2>&1 </dev/null)"
  status=$?
  [ "$status" -eq 2 ] || fail "'$args' exited $status, not 2: $out"
  grep -qF -- "$expected" <<<"$out" || fail "'$args' did not say \"$expected\": $out"
done <<EOF_CASES
--bogus|unknown option '--bogus'
--user alice --transport sctp|invalid transport 'sctp'
--user|option '--user' needs a value
--call bob|--call needs an account
--call-seconds 0|invalid --call-seconds '0'
--ca $work/missing.pem|No such file or directory
--home $work/a-file/home|Not a directory
--user alice --password -|no password on standard input
EOF_CASES

# kamailio on a free port (another test may take it first: try again).
command -v kamailio >/dev/null 2>&1 || { echo "kamailio is not installed"; exit 77; }
for _ in 1 2 3; do
  port=$((20000 + RANDOM % 20000))
  tls_port=$((port + 1))
  [ -z "$(ss -Hlnu "sport = :$port")" ] && [ -z "$(ss -Hlnt "sport = :$port")" ] &&
    [ -z "$(ss -Hlnt "sport = :$tls_port")" ] || continue
  KAMAILIO_LIFETIME=150 KAMAILIO_USERS="alice:secret bob:secret" \
    setsid "$kamailio_dir/run-kamailio" "$work/kamailio" "$port" "$tls_port" >"$work/kamailio.log" 2>&1 &
  kamailio_pid=$!
  listening() { [ -n "$(ss -Hlnu "sport = :$port")" ] && [ -n "$(ss -Hlnt "sport = :$tls_port")" ]; }
  for _ in $(seq 100); do
    listening && break
    kill -0 "$kamailio_pid" 2>/dev/null || break
    sleep 0.1
  done
  listening && kill -0 "$kamailio_pid" 2>/dev/null && break
  kill -TERM -- "-$kamailio_pid" 2>/dev/null
  kamailio_pid=""
done
[ -n "$kamailio_pid" ] || fail "kamailio did not start: $(cat "$work/kamailio.log")"

# A wrong password, from standard input, at the realm's port (no --proxy).
out="$(timeout 60 "$bin" --home "$work/wrong" --realm "127.0.0.1:$port" --user alice --password - \
  <<<"not-the-secret" 2>&1)"
status=$?
[ "$status" -eq 1 ] || fail "a wrong password exited $status, not 1: $out"
grep -q "^iTulvex: registration refused (401 Unauthorized" <<<"$out" || fail "no refusal shown: $out"

# The right one registers; the terminal shows what a user cares about.
"$bin" --home "$work/home" --realm "127.0.0.1:$port" --user alice --password - <<<"secret" \
  >"$work/out.log" 2>&1 &
client_pid=$!
for _ in $(seq 300); do grep -q "^iTulvex: registered" "$work/out.log" && break; sleep 0.1; done
grep -q "^iTulvex: registered" "$work/out.log" || fail "not registered: $(cat "$work/out.log")"
if tr '\0' ' ' <"/proc/$client_pid/cmdline" | grep -q secret; then fail "the password is on the command line"; fi
message="hello from bob"
# bob's MESSAGE through the registrar, sent as bob: the registrar relays a
# request outside a dialog only from the user its From names, so the 407
# is answered with his password (digest MD5, qop auth).
answer="$(python3 - "$port" "$message" "$$" <<'EOF_SEND'
import hashlib, re, socket, sys
port, message, n = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(10)
uri = "sip:alice@127.0.0.1:%d" % port
def request(cseq, extra=""):
    return ("MESSAGE %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bKmsg%s-%d;rport\r\n"
            "From: <sip:bob@127.0.0.1>;tag=b%s\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: msg%s@127.0.0.1\r\n"
            "CSeq: %d MESSAGE\r\nMax-Forwards: 70\r\n%sContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s"
            % (uri, s.getsockname()[1], n, cseq, n, n, cseq, extra, len(message.encode()), message)).encode()
def final(text):
    s.sendto(text, ("127.0.0.1", port))
    while True:
        got = s.recv(65536).decode(errors="replace")
        code = int(got[8:11])
        if code >= 200:
            return got, code
got, code = final(request(1))
if code == 407:
    challenge = re.search(r"(?im)^Proxy-Authenticate:\s*Digest (.*)$", got).group(1)
    realm = re.search(r'realm="([^"]*)"', challenge).group(1)
    nonce = re.search(r'nonce="([^"]*)"', challenge).group(1)
    md5 = lambda t: hashlib.md5(t.encode()).hexdigest()
    cnonce = "c%s" % n
    response = md5("%s:%s:00000001:%s:auth:%s" % (md5("bob:%s:secret" % realm), nonce, cnonce, md5("MESSAGE:" + uri)))
    got, code = final(request(2, 'Proxy-Authorization: Digest username="bob", realm="%s", nonce="%s", uri="%s", '
                                    'response="%s", algorithm=MD5, cnonce="%s", qop=auth, nc=00000001\r\n'
                                    % (realm, nonce, uri, response, cnonce)))
print(code)
EOF_SEND
)" || fail "bob's message got no answer"
[ "$answer" = 200 ] || fail "bob's message was answered $answer"
for _ in $(seq 300); do grep -q "^iTulvex: message from" "$work/out.log" && break; sleep 0.1; done
grep -q "^iTulvex: message from bob: $message" "$work/out.log" ||
  fail "the incoming message is not shown: $(cat "$work/out.log")"
# A second start on the same home folder hands itself over and ends: two
# clients would both sign in and store every message twice.
second="$(timeout 30 "$bin" --home "$work/home" --realm "127.0.0.1:$port" --user alice --password - \
  <<<"secret" 2>&1)"
status=$?
[ "$status" -eq 1 ] || fail "a second start on the same home exited $status, not 1: $second"
grep -q "is running on the home folder $work/home; one client per home folder" <<<"$second" ||
  fail "the second start did not say why it ends: $second"
if grep -q "registered" <<<"$second"; then fail "the second start registered: $second"; fi
for _ in $(seq 100); do grep -q "^iTulvex: another start on this home folder" "$work/out.log" && break; sleep 0.1; done
grep -q "^iTulvex: another start on this home folder" "$work/out.log" ||
  fail "the running client did not hear the second start: $(cat "$work/out.log")"
# Links a later start hands it on that home folder: one the client cannot
# act on is refused, the reason said on both terminals, and the start ends 1.
while IFS='|' read -r link reason; do
  out="$(timeout 30 "$bin" --home "$work/home" "$link" 2>&1 </dev/null)"
  status=$?
  [ "$status" -eq 1 ] || fail "handing '$link' over exited $status, not 1: $out"
  { grep -qF "did not take" <<<"$out" && grep -qF -- "$reason" <<<"$out"; } ||
    fail "handing '$link' over did not say it was refused ($reason): $out"
  for _ in $(seq 50); do grep -qF "from a later start is refused: $reason" "$work/out.log" && break; sleep 0.1; done
  grep -qF "from a later start is refused: $reason" "$work/out.log" ||
    fail "the running client did not say why it refused '$link': $(cat "$work/out.log")"
done <<'EOF_LINKS'
http://example.com/|not one of the client's links
file:///etc/passwd|not one of the client's links
tulvex://alice:secret@127.0.0.1:99999/|a tulvex: link the client cannot read
tulvex:/call?id=bob%0D%0AVia:x|a tulvex: link the client cannot read
tulvex:/call?id=%1B[2Jbob|a tulvex: link the client cannot read
EOF_LINKS
if grep -q "address from the desktop" "$work/out.log"; then fail "a refused link arrived: $(cat "$work/out.log")"; fi
# A link of ours that names nothing to do is taken and does nothing; the
# running client says so.
said=0
for link in "tulvex:/frobnicate" "tulvex://:secret@127.0.0.1/"; do
  out="$(timeout 30 "$bin" --home "$work/home" "$link" 2>&1 </dev/null)"
  status=$?
  [ "$status" -eq 0 ] || fail "handing '$link' over exited $status, not 0: $out"
  said=$((said + 1))
  for _ in $(seq 50); do
    [ "$(grep -cF "names no account and no party" "$work/out.log")" -ge "$said" ] && break
    sleep 0.1
  done
  [ "$(grep -cF "names no account and no party" "$work/out.log")" -ge "$said" ] ||
    fail "the running client did not say '$link' asks nothing: $(cat "$work/out.log")"
done
# Stopped (SIGSTOP), the client cannot take a link: the start says so and
# ends 1, and the link does not arrive after all once the client runs again.
kill -STOP "$client_pid"
out="$(timeout 30 "$bin" --home "$work/home" "tulvex:/call?id=carol" 2>&1 </dev/null)"
status=$?
kill -CONT "$client_pid"
[ "$status" -eq 1 ] || fail "a link for a stopped client exited $status, not 1: $out"
grep -q "did not take tulvex:/call?id=carol" <<<"$out" || fail "the start did not say it failed: $out"
# Handed again to the running client: taken, and it arrives once.
out="$(timeout 30 "$bin" --home "$work/home" "tulvex:/call?id=carol" 2>&1 </dev/null)"
status=$?
[ "$status" -eq 0 ] || fail "a link for the running client exited $status, not 0: $out"
grep -q "handed tulvex:/call?id=carol to the client already running on this home folder" <<<"$out" ||
  fail "the start did not say it handed the link over: $out"
for _ in $(seq 50); do grep -q "address from the desktop: tulvex:/call?id=carol" "$work/out.log" && break; sleep 0.1; done
sleep 1  # not a check: a copy held back would come now
arrived="$(grep -c "address from the desktop: tulvex:/call?id=carol" "$work/out.log")"
[ "$arrived" -eq 1 ] || fail "the link arrived $arrived times, not once: $(cat "$work/out.log")"
kill -0 "$client_pid" || fail "the running client ended"
kill -TERM "$client_pid"
wait "$client_pid"
status=$?
client_pid=""
out="$(cat "$work/out.log")"
[ "$status" -eq 0 ] || fail "SIGTERM exited $status: $out"
grep -q "^iTulvex: unregistered" <<<"$out" || fail "not unregistered: $out"
# Debug lines went to the log file, not to the terminal.
if grep -q "///:" <<<"$out"; then fail "debug lines on the terminal: $out"; fi
grep -q "///:" "$work/home/itulvex.log" || fail "no debug lines in the log file"
[ "$(stat -c %a "$work/home/itulvex.log")" = 600 ] || fail "the log file is not private"
# Started again with that home, it reads its settings before registering
# without loading libxml2 (nor ICU behind it): the files it wrote itself are
# in the plain form the quick check reads.
"$bin" --home "$work/home" --realm "127.0.0.1:$port" --user alice --password - <<<"secret" \
  >"$work/again.log" 2>&1 &
client_pid=$!
for _ in $(seq 300); do grep -q "^iTulvex: registered" "$work/again.log" && break; sleep 0.1; done
grep -q "^iTulvex: registered" "$work/again.log" || fail "not registered with its home: $(cat "$work/again.log")"
loaded="$(grep -oE "lib(xml2|icuuc)[^ ]*" "/proc/$client_pid/maps" | sort -u | tr "\n" " ")"
[ -z "$loaded" ] || fail "registering with an existing home loaded ${loaded% }"
kill -TERM "$client_pid"
wait "$client_pid"
client_pid=""
# TLS to a registrar whose certificate our own CA signed: --ca makes it work.
# The time-out only bounds a client that hangs; the wait below decides.
timeout -s TERM 60 "$bin" --home "$work/tls" --realm 127.0.0.1 --proxy "127.0.0.1:$tls_port" --transport tls \
  --ca "$work/kamailio/ca.pem" --user alice --password - <<<"secret" >"$work/tls.log" 2>&1 &
tls_pid=$!
for _ in $(seq 300); do grep -q "^iTulvex: registered" "$work/tls.log" && break; sleep 0.1; done
kill -TERM "$tls_pid" 2>/dev/null
wait "$tls_pid"
grep -q "^iTulvex: registered" "$work/tls.log" || fail "no registration over TLS with --ca: $(cat "$work/tls.log")"

# A registrar that takes the REGISTER and never answers: the terminal says
# so while the stack waits, and SIGTERM does not claim an unregistration.
silent_port="$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[1])))
time.sleep(120)' "$silent_port" &
silent_pid=$!
"$bin" --home "$work/silent" --realm "127.0.0.1:$silent_port" --transport udp --user alice --password - \
  <<<"secret" >"$work/silent.log" 2>&1 &
client_pid=$!
for _ in $(seq 200); do grep -q "no answer yet" "$work/silent.log" && break; sleep 0.1; done
grep -q "^iTulvex: registering at 127.0.0.1:$silent_port over UDP: no answer yet" "$work/silent.log" ||
  fail "nothing said while the registrar is silent: $(cat "$work/silent.log")"
kill -TERM "$client_pid"
wait "$client_pid"
status=$?
client_pid=""
out="$(cat "$work/silent.log")"
[ "$status" -eq 0 ] || fail "SIGTERM against a silent registrar exited $status: $out"
if grep -q "unregistered" <<<"$out"; then fail "claimed an unregistration nobody answered: $out"; fi
grep -q "^iTulvex: stopped before the registrar answered" <<<"$out" || fail "the end is not said: $out"
echo "main-job-options: every case passed"
