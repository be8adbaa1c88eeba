#!/bin/bash
# A whole self-update of the real application under Xvfb: the app installed as a bundle in a
# temporary folder, the stand-in offering a newer version as a package signed with a key pair
# made here, test mode accepting the offer. Ends with the new version running from the same path
# and reporting the update it came from.
# Usage: update_flow_test.sh SOURCE_DIR BUILD_DIR KALVANO_DEV NEWER_EXE NEWER_VERSION (needs DISPLAY)
set -euo pipefail
src=$1 build=$2 dev=$3 novsia_exe=$4 novsia=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-e2e-akt-XXXXXX")
. "$src/tests/e2e/lib.sh"
. "$src/tests/e2e/lib_update.sh"
trap cleanup EXIT

prepare_update "$novsia" "$novsia_exe"
stara=$(jq -r .verzia "$app/manifest.json" 2>/dev/null || true)
start_update_server "$dev"
export VELMOR_SKUSKA_AKTUALIZACIA=1
start_app
prvy=$app_pid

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
