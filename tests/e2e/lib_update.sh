# Helpers of the self-update tests; sourced after lib.sh, with $src (source tree), $build (build
# folder) and $work set.

app="$work/app/velmor-zuvevor"

# Every process started from the installed bundle, a relaunched one included.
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

# A key pair for this test only, the newer version ($1, built as $2) packed and signed with it,
# the running version installed as a bundle in $app.
prepare_update() {
  local novsia=$1 novsia_exe=$2 pkg
  minisign -G -W -p "$work/k.pub" -s "$work/k.key" >/dev/null
  mkdir -p "$work/balicky" "$work/data"
  "$src/tools/package" --build "$build" --exe "$novsia_exe" --version "$novsia" \
    --key "$work/k.key" --out "$work/balicky" --notes "Skúšobná aktualizácia" >"$work/package.out"
  pkg=$(head -n1 "$work/package.out")
  printf '{"verzia":"%s","subor":"%s","poznamky":"- Skúšobná aktualizácia","pub_date":"2026-12-01T10:00:00Z"}' \
    "$novsia" "$(basename "$pkg")" >"$work/balicky/stabilny.json"
  "$src/tools/package" --build "$build" --bundle-only "$app" >/dev/null
  [ -x "$app/bin/velmor-zuvevor" ] || fail "no bundle installed"
}

# The stand-in's update server (extra options after the program) and the application's
# variables pointing at it with this test's key.
start_update_server() {
  local dev=$1; shift
  "$dev" --port 0 --max-seconds 300 --aktualizacie "$work/balicky" --aktualizacie-port 0 \
    --koren-pem "$work/koren.pem" "$@" >"$work/dev.log" 2>&1 &
  pids+=($!)
  wait_for 20 grep -q "Aktualizácie: https://" "$work/dev.log" || fail "stand-in did not start"
  export VODIVIR_IDUD_OVO="$work/data"
  VELMOR_AKTUALIZACIE_ZDROJ=$(grep -o 'Aktualizácie: https://[^ ]*' "$work/dev.log" | head -n1 | cut -d' ' -f2)
  VELMOR_AKTUALIZACIE_KLUC=$(base64 -w0 "$work/k.pub")
  export VELMOR_AKTUALIZACIE_ZDROJ VELMOR_AKTUALIZACIE_KLUC VELMOR_AKTUALIZACIE_KOREN="$work/koren.pem"
}

# Starts the installed application from $work; its process id goes to $app_pid.
start_app() {
  (cd "$work" && exec "$app/bin/velmor-zuvevor" >>"$work/app.log" 2>&1) &
  app_pid=$!
  pids+=($app_pid)
}
