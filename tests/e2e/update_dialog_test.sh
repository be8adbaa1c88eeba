#!/bin/bash
# The self-update as the technician drives it in the real window under Xvfb, keyboard only, with
# the page in Slovak: the offer appears, "Pripomenúť zajtra" writes the preferences file and the
# offer stays hidden across a restart; once the postponement has run out the offer comes back by
# itself, "Aktualizovať teraz" shows the download's progress, the application installs and
# restarts into the new version in the same process, which shows "Aktualizované na …" until "OK".
# What the window shows is read the way a user can copy it (select all, copy): the page behind the
# modal dialog is inert and so never part of it.
# Usage: update_dialog_test.sh SOURCE_DIR BUILD_DIR KALVANO_DEV NEWER_EXE NEWER_VERSION ARTEFACTS_DIR
#        (needs DISPLAY)
set -euo pipefail
src=$1 build=$2 dev=$3 novsia_exe=$4 novsia=$5 art=$6
mkdir -p "$art"
work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-e2e-dialog-XXXXXX")
. "$src/tests/e2e/lib.sh"
. "$src/tests/e2e/lib_update.sh"
trap cleanup EXIT
fail_shot=e2e-aktualizacia-chyba

prepare_update "$novsia" "$novsia_exe"
# A slow download, so that the progress view stays long enough to be seen.
start_update_server "$dev" --pomaly 120
# A Slovak desktop: the page takes its language from the locale, built here for this test only.
mkdir -p "$work/locale"
localedef -i sk_SK -f UTF-8 "$work/locale/sk_SK.UTF-8" 2>/dev/null || true
[ -d "$work/locale/sk_SK.UTF-8" ] || fail "cannot build the Slovak locale"
export LOCPATH="$work/locale"
export LANG=sk_SK.UTF-8 LANGUAGE=sk
unset LC_ALL LC_MESSAGES LC_CTYPE
unset VELMOR_SKUSKA_AKTUALIZACIA VELMOR_KANAL
prefs="$work/data/aktualizacie.json"
ponuka="Nová verzia $novsia"
checks() { grep -cF -- "nová verzia $novsia" "$work/data/dennik.log" || true; }

# --- First start: the offer, then "Pripomenúť zajtra" (Tab twice from the primary button).
start_app
wait_for 30 window_id '^Velmor Zuvevor$' || fail "main window did not appear"
# The page's footer can be read before any dialog, signed in or not (the keyring is shared with
# the other tests): its absence later means something.
pozadie="Skontrolovať aktualizácie"
wait_for 30 page_shows "$pozadie" || fail "the main page cannot be read: $(page_text)"
wait_for 90 log_has "aktualizácie: nová verzia $novsia (kanál stabilny)" || fail "no offer found"
wait_for 20 page_shows "$ponuka" || fail "the offer is not shown"
text=$(page_text)
for t in "Aktualizovať teraz" "Neskôr" "Pripomenúť zajtra" "Skúšobná aktualizácia" \
  "Máte Velmor Zuvevor 0.2.2 · vydané 1. decembra 2026"; do
  grep -qF -- "$t" <<<"$text" || fail "the offer lacks \"$t\": $text"
done
# Nothing of the page behind the dialog can be reached.
grep -qF "$pozadie" <<<"$text" && fail "the page behind the offer is not inert: $text"
shot "$art/e2e-aktualizacia-1-ponuka.png" || true

focus '^Velmor Zuvevor$' || fail "cannot focus the main window"
xdotool key Tab Tab Return
wait_for 10 log_has "aktualizácie: $novsia odložená (zajtra)" || fail "not postponed"
# The page behind becomes readable again once the dialog is gone.
wait_for 10 page_shows "$pozadie" ||
  fail "the offer is still shown"
[ "$(jq -r .odlozena_verzia "$prefs")" = "$novsia" ] || fail "postponed version not stored: $(cat "$prefs")"
do=$(jq -r .odlozene_do "$prefs")
left=$((do - $(date +%s)))
[ $left -gt 86000 ] && [ $left -le 86400 ] || fail "postponed for $left s instead of a day"

# --- A restart: the check finds the version again and keeps it hidden.
kill "$app_pid"
wait_for 20 bash -c "! kill -0 $app_pid" || fail "the application did not end"
najdene=$(checks)
start_app
wait_for 30 window_id '^Velmor Zuvevor$' || fail "main window did not appear after the restart"
found_again() { [ "$(checks)" -gt "$najdene" ]; }
wait_for 90 found_again ||
  fail "no check after the restart"
sleep 2
# The page itself is what can be read: no dialog in front of it.
text=$(page_text)
grep -qF "$pozadie" <<<"$text" && ! grep -qF "$ponuka" <<<"$text" ||
  fail "the postponed offer is shown after the restart: $text"
shot "$art/e2e-aktualizacia-2-odlozene.png" || true

# --- The postponement runs out: the next tick (every 30 s) shows the offer again.
jq -c --argjson t $(($(date +%s) - 1)) '.odlozene_do = $t' "$prefs" >"$prefs.tmp" && mv "$prefs.tmp" "$prefs"
wait_for 45 page_shows "$ponuka" || fail "the offer did not come back after the postponement"

# --- "Aktualizovať teraz" (the primary button has the focus): progress, install, restart.
focus '^Velmor Zuvevor$' || fail "cannot focus the main window"
xdotool key Return
wait_for 20 page_shows "Sťahujem verziu $novsia…" || fail "no progress view"
text=$(page_text)
grep -qF "% · podpis balíka sa overí pred inštaláciou" <<<"$text" || fail "progress text missing: $text"
shot "$art/e2e-aktualizacia-3-priebeh.png" || true

wait_for 90 log_has "aktualizácie: nainštalované — reštart" || fail "not installed"
# The restart replaces the program in the same process.
wait_for 60 log_has "aktualizácie: aktualizované z 0.2.2 na $novsia" ||
  fail "the new version did not report the update"
kill -0 "$app_pid" || fail "the process ended instead of restarting"
[ "$(readlink "/proc/$app_pid/exe")" = "$app/bin/velmor-zuvevor" ] || fail "restarted from elsewhere"
[ "$(jq -r .verzia "$app/manifest.json")" = "$novsia" ] || fail "bundle manifest not replaced"

wait_for 30 window_id '^Velmor Zuvevor$' || fail "main window did not come back"
wait_for 30 page_shows "Aktualizované na $novsia" || fail "no notice of the finished update"
text=$(page_text)
for t in "Hotovo" "Velmor Zuvevor sa aktualizoval a beží ďalej." "OK"; do
  grep -qF -- "$t" <<<"$text" || fail "the notice lacks \"$t\": $text"
done
shot "$art/e2e-aktualizacia-4-hotovo.png" || true

# "OK" has the focus.
focus '^Velmor Zuvevor$' || fail "cannot focus the main window"
xdotool key Return
wait_for 10 page_shows "$pozadie" ||
  fail "the notice did not close"
[ "$(app_pids | wc -l)" -eq 1 ] || fail "not exactly one instance runs: $(app_pids)"
echo "update driven by the technician: ok"
