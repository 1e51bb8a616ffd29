#!/bin/sh
# The command line and settings: -version, usage and option errors, the settings file created
# beside the executable (mode 0600, no password), unknown settings keys refused, and the
# precedence command line > settings.json > KORVEX_* environment > default.
. "$(dirname "$0")/lib.sh"

out=$("$BIN" -version)
[ "$out" = "Korvex dev" ] || fail "unexpected -version output: $out"

"$BIN" -h 2>"$WORK/usage" || fail "-h should exit 0"
head -1 "$WORK/usage" | grep -qx "Usage of korvex:" || fail "usage text"

set +e
"$BIN" -no-such-option 2>"$WORK/err"
rc=$?
set -e
[ $rc -eq 2 ] || fail "unknown option exit status $rc"
head -1 "$WORK/err" | grep -qx -- "flag provided but not defined: -no-such-option" || fail "unknown option message"

# A first start without -config writes settings.json beside the executable.
mkdir "$WORK/app"
cp "$BIN" "$WORK/app/korvex"
PORT=$(free_port)
start_server "$WORK/app/korvex" -addr "127.0.0.1:$PORT" -data "$WORK/data" -password topsecret -no-rpc
[ -f "$WORK/app/settings.json" ] || fail "settings.json not created"
[ "$(stat -c %a "$WORK/app/settings.json")" = "600" ] || fail "settings.json mode"
grep -q '"addr": "127.0.0.1:'"$PORT"'"' "$WORK/app/settings.json" || fail "settings.json lacks the address"
if grep -q password "$WORK/app/settings.json"; then fail "the password was written to settings.json"; fi
grep -qF "  ▶ Created $WORK/app/settings.json (edit it and restart" "$WORK/out" || fail "Created line"
stop_server
# The second start keeps the file and says nothing about it.
PORT=$(free_port)
start_server "$WORK/app/korvex" -addr "127.0.0.1:$PORT" -data "$WORK/data"
if grep -q "Created" "$WORK/out"; then fail "second start created the file again"; fi
stop_server

# Precedence of the listen address.
cfg="$WORK/settings.json"
P_FILE=$(free_port)
P_CLI=$(free_port)
P_ENV=$(free_port)
printf '{\n  // comments and trailing commas are fine\n  "addr": "127.0.0.1:%s",\n  "no_rpc": true,\n}\n' "$P_FILE" >"$cfg"
listens_on() { curl -s -o /dev/null "http://127.0.0.1:$1/api/health"; }

export KORVEX_ADDR="127.0.0.1:$P_ENV"
PORT=$P_FILE
start_server "$BIN" -config "$cfg" -data "$WORK/data"
listens_on "$P_FILE" || fail "settings.json address not used"
stop_server

PORT=$P_CLI
start_server "$BIN" -config "$cfg" -data "$WORK/data" -addr "127.0.0.1:$P_CLI"
listens_on "$P_CLI" || fail "command-line address not used"
if listens_on "$P_FILE"; then fail "settings.json address used despite -addr"; fi
stop_server

echo '{"no_rpc": true}' >"$cfg"
PORT=$P_ENV
start_server "$BIN" -config "$cfg" -data "$WORK/data"
listens_on "$P_ENV" || fail "KORVEX_ADDR not used when nothing else sets the address"
stop_server
unset KORVEX_ADDR

# An unknown key stops the start.
echo '{"adr": ":1"}' >"$cfg"
set +e
"$BIN" -config "$cfg" -data "$WORK/data" >"$WORK/out" 2>"$WORK/err"
rc=$?
set -e
[ $rc -eq 1 ] || fail "unknown settings key: exit status $rc"
grep -qF "Config: parse config $cfg: json: unknown field \"adr\"" "$WORK/err" || fail "unknown key message"

# Half a TLS pair is refused.
echo '{}' >"$cfg"
set +e
"$BIN" -config "$cfg" -data "$WORK/data" -cert x.pem >"$WORK/out" 2>"$WORK/err"
rc=$?
set -e
[ $rc -eq 1 ] || fail "-cert without -key: exit status $rc"
grep -qF "TLS: -cert and -key must both be set" "$WORK/err" || fail "TLS pair message"

echo ok
