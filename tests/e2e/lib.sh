# Helpers shared by the whole-application tests; sourced after `work` (the test's temporary
# folder) is set. The activity log and the stand-in's output are in $work/data and $work/dev.log.

pids=()

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local t=$1; shift
  local end=$((SECONDS + t))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}

log_has() { grep -qF -- "$1" "$work/data/dennik.log"; }

window_id() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
focus() {
  local id
  id=$(window_id "$1") || return 1
  [ -n "$id" ] || return 1
  xdotool windowfocus --sync "$id"
}
# The whole screen: without a window manager the windows stack at the top left, newest on top.
shot() { import -window root "$1"; }

# What a technician can select in the main window: a click on the empty corner (so that no text
# field holds the focus; an open dialog's backdrop keeps it where it is), Ctrl+A, Ctrl+C, then the
# clipboard. Inert content (the page behind an open dialog) cannot be selected, so this is what
# is in front. xclip -i stays in the background to serve what it set: it must not hold the
# caller's output open, and no read may wait for an owner that does not answer.
page_text() {
  local id
  id=$(window_id '^Velmor Zuvevor$') && [ -n "$id" ] || return 1
  xdotool windowfocus --sync "$id" mousemove --window "$id" 3 3 click 1
  printf '' | xclip -selection clipboard -i >/dev/null 2>&1
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.3
  timeout 5 xclip -selection clipboard -o 2>/dev/null
}
page_shows() { page_text | grep -qF -- "$1"; }

# Dumps what helps to see why a test failed, then ends it.
fail() {
  echo "FAIL: $*" >&2
  echo "--- app output" >&2; cat "$work/app.log" >&2 || true
  echo "--- activity log" >&2; cat "$work/data/dennik.log" >&2 2>/dev/null || true
  echo "--- stand-in output (tail)" >&2; tail -n 40 "$work/dev.log" >&2 || true
  [ -n "${art:-}" ] && shot "$art/${fail_shot:-e2e-failure}.png" 2>/dev/null || true
  exit 1
}

