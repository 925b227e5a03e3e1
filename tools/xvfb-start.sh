# shellcheck shell=bash
# Sourced by run.sh and test.sh. Starts a private Xvfb on the first free display from :91
# when there is no DISPLAY, exports DISPLAY and puts the server's pid in xvfb_pid so the
# caller's cleanup can stop it. Does nothing when a display is already set.
start_private_xvfb() {
  xvfb_pid=""
  [ -z "${DISPLAY:-}" ] || return 0
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    # -noreset: programs started one after another never meet a server that is resetting.
    Xvfb ":$n" -noreset -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    # shellcheck disable=SC2034 # read by the sourcing script
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    break
  done
}
