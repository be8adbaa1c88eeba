#!/bin/bash
# A whole self-update of the real application under Xvfb: the app installed as a bundle in a
# temporary folder, the stand-in offering a newer version as a package signed with a key pair
# made here, test mode accepting the offer. Ends with the new version running from the same path
# and reporting the update it came from.
# Usage: update_flow_test.sh SOURCE_DIR BUILD_DIR KALVANO_DEV NEWER_EXE NEWER_VERSION (needs DISPLAY)
set -euo pipefail
src=$1 build=$2 dev=$3 novsia_exe=$4 novsia=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-e2e-akt-XXXXXX")
app="$work/app/velmor-zuvevor"
pids=()
# Every process started from the bundle, the relaunched one included.
app_pids() {
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$app/bin/velmor-zuvevor" ] && echo "${p#/proc/}"
  done
  return 0
}
cleanup() {
  for p in $(app_pids) "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- app output" >&2; cat "$work/app.log" >&2 || true
  echo "--- activity log" >&2; cat "$work/data/dennik.log" >&2 2>/dev/null || true
  echo "--- stand-in output (tail)" >&2; tail -n 40 "$work/dev.log" >&2 || true
  exit 1
}
wait_for() {
  local t=$1; shift
  local end=$((SECONDS + t))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}
log_has() { grep -qF -- "$1" "$work/data/dennik.log"; }

# A key pair for this test only, the newer version packed and signed with it, the running
# version installed as a bundle.
minisign -G -W -p "$work/k.pub" -s "$work/k.key" >/dev/null
mkdir -p "$work/balicky" "$work/data"
"$src/tools/package" --build "$build" --exe "$novsia_exe" --version "$novsia" \
  --key "$work/k.key" --out "$work/balicky" --notes "Skúšobná aktualizácia" >"$work/package.out"
pkg=$(head -n1 "$work/package.out")
printf '{"verzia":"%s","subor":"%s","poznamky":"- Skúšobná aktualizácia","pub_date":"2026-12-01T10:00:00Z"}' \
  "$novsia" "$(basename "$pkg")" >"$work/balicky/stabilny.json"
"$src/tools/package" --build "$build" --bundle-only "$app" >/dev/null
[ -x "$app/bin/velmor-zuvevor" ] || fail "no bundle installed"
stara=$(jq -r .verzia "$app/manifest.json" 2>/dev/null || true)

"$dev" --port 0 --max-seconds 240 --aktualizacie "$work/balicky" --aktualizacie-port 0 \
  --koren-pem "$work/koren.pem" >"$work/dev.log" 2>&1 &
pids+=($!)
wait_for 20 grep -q "Aktualizácie: https://" "$work/dev.log" || fail "stand-in did not start"
zdroj=$(grep -o 'Aktualizácie: https://[^ ]*' "$work/dev.log" | head -n1 | cut -d' ' -f2)

export VODIVIR_IDUD_OVO="$work/data"
export VELMOR_AKTUALIZACIE_ZDROJ="$zdroj"
export VELMOR_AKTUALIZACIE_KLUC="$(base64 -w0 "$work/k.pub")"
export VELMOR_AKTUALIZACIE_KOREN="$work/koren.pem"
export VELMOR_SKUSKA_AKTUALIZACIA=1
(cd "$work" && exec "$app/bin/velmor-zuvevor" >"$work/app.log" 2>&1) &
prvy=$!
pids+=($prvy)

# The first check comes about 20 s after start; test mode accepts, installs and relaunches.
wait_for 90 log_has "aktualizácie: nová verzia $novsia (kanál stabilny)" || fail "no offer found"
wait_for 60 log_has "aktualizácie: nainštalované — reštart" || fail "not installed"
wait_for 20 log_has "aktualizácie: skúška: spúšťam $app/bin/velmor-zuvevor ako samostatný proces" ||
  fail "no relaunch"
wait_for 20 bash -c "! kill -0 $prvy" || fail "the old process did not end"
wait_for 60 log_has "aktualizácie: aktualizované z 0.2.2 na $novsia" || fail "the new version did not report the update"

[ "$(jq -r .verzia "$app/manifest.json")" = "$novsia" ] || fail "bundle manifest not replaced"
[ -n "$(app_pids)" ] || fail "the new version is not running from $app"
[ ! -e "$work/data/aktualizacia-hotova.json" ] || fail "marker left behind"
# Nothing of the update is left beside the bundle.
[ "$(ls -A "$work/app")" = "velmor-zuvevor" ] || fail "leftovers beside the bundle: $(ls -A "$work/app")"
echo "updated $stara -> $novsia in place"
