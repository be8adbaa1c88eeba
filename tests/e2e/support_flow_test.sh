#!/bin/bash
# The whole support flow in the real application under Xvfb, against the stand-in instance,
# driven by the keyboard like a technician would: sign in, connect by ID and code, the client ends
# the session, the page refreshes. Asserts on what the stand-in received and on the activity log;
# screenshots go to the artefacts folder.
# Usage: support_flow_test.sh APP KALVANO_DEV ARTEFACTS_DIR   (needs DISPLAY and a keyring)
set -euo pipefail
app=$1 dev=$2 art=$3
mkdir -p "$art"
work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-e2e-XXXXXX")
. "$(dirname "$0")/lib.sh"
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

requests() { curl -sf "$base/__test/requests"; }
# Counts recorded requests matching a jq filter on {method, path, body, ...}.
count() { requests | jq "[.[] | select($1)] | length"; }
has_request() { [ "$(count "$1")" -gt 0 ]; }

# The stand-in on a free port; it stops by itself.
"$dev" --port 0 --max-seconds 300 >"$work/dev.log" 2>&1 &
pids+=($!)
wait_for 20 grep -q "počúva na" "$work/dev.log" || fail "stand-in did not start"
base=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/dev.log" | head -n1)

# The technician typed this instance before: the page offers it in the sign-in field.
mkdir -p "$work/data"
printf '{\n  "instancia": "%s",\n  "email": "",\n  "meno": "",\n  "nazov_instancie": ""\n}' "$base" \
  >"$work/data/rizozav.uvaz"
export VODIVIR_IDUD_OVO="$work/data"

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
wait_for 30 window_id '^Velmor Zuvevor$' || fail "main window did not appear"

# Sign in: Tab reaches the instance field, Enter starts the sign-in. The page may still be
# loading, so repeat until the login window asks the stand-in for its page.
signed=0
for _ in 1 2 3 4 5 6 7 8 9 10; do
  sleep 1
  focus '^Velmor Zuvevor$' || continue
  xdotool key Tab Return
  if wait_for 3 has_request '.method=="GET" and .path=="/mobil/prihlasenie"'; then signed=1; break; fi
done
[ $signed = 1 ] || fail "the sign-in window did not open"
log_has "prihlásenie: otvorené okno na $base" || fail "no log line for the login window"

wait_for 20 window_id '^Prihlásenie do Kalvana$' || fail "login window not found"
sleep 1
focus '^Prihlásenie do Kalvana$' || fail "cannot focus the login window"
sleep 1
shot "$art/e2e-1-prihlasenie.png" || true
# "Povoliť" has the focus on the stand-in's page.
xdotool key Return
wait_for 20 has_request '.method=="POST" and .path=="/api/mobil/token"' || fail "no token exchange"
wait_for 20 log_has "prihlásenie: hotovo" || fail "sign-in did not finish"
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Prihlásenie do Kalvana$'" ||
  fail "login window still open"
grep -q '"email": "jana@kalvano.example"' "$work/data/rizozav.uvaz" || fail "user not stored"
if grep -q token "$work/data/rizozav.uvaz"; then fail "token in the settings file"; fi

# Connect: the ID field has the focus once the connect card shows.
sleep 2
focus '^Velmor Zuvevor$' || fail "cannot focus the main window"
xdotool type --delay 40 "123456789"
xdotool key Tab
xdotool type --delay 40 "123456"
xdotool key Return
wait_for 20 has_request '.method=="POST" and .path=="/api/dalmero/podpora"' || fail "no connect request"
[ "$(requests | jq -r '[.[] | select(.method=="POST" and .path=="/api/dalmero/podpora")][0].body')" = \
  '{"id":"123456789","kod":"123456"}' ] || fail "connect body differs"
wait_for 20 log_has "relácia: otvorené okno pre ID 123456789 (" || fail "no desktop window log line"
wait_for 20 window_id '^Vzdialená plocha — .* · ID 123 456 789$' || fail "desktop window not found"
sleep 3
shot "$art/e2e-2-plocha.png" || true

# The client ends the session: the session page shows its reason and closes itself.
curl -sf -X POST -H 'content-type: application/json' \
  -d '{"id":"123456789","dovod":"Klient ukončil reláciu"}' "$base/__test/ukonci" >/dev/null ||
  fail "stand-in refused to end the session"
wait_for 20 log_has "relácia: okno plocha-123456789 zavreté (Klient ukončil reláciu)" ||
  fail "desktop window did not close through its page"
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Vzdialená plocha'" ||
  fail "desktop window still open"

# The page reacts with a refresh of the session list.
curl -sf -X DELETE "$base/__test/requests" >/dev/null
wait_for 20 has_request '.method=="GET" and .path=="/api/dalmero/podpora"' ||
  fail "the page did not refresh the sessions"
sleep 1
shot "$art/e2e-3-skoncene.png" || true

# No secret ever reached the log or the settings file.
token=$(requests | jq -r '[.[] | .headers.authorization // empty][0] // ""' | sed 's/^Bearer //')
if [ -n "$token" ] && grep -qF -- "$token" "$work/data/dennik.log" "$work/data/rizozav.uvaz"; then
  fail "the token reached a file"
fi

kill -0 "$app_pid" || fail "the application ended early"
echo "support flow: ok"
