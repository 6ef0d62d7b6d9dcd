#!/usr/bin/env bash
# run-with-xvfb.sh COMMAND [ARGS...]: runs COMMAND against a private Xvfb server on a random
# display number from 200 up, trying another when that one is taken. Not xvfb-run -a, whose
# servers race for one number when tests run in parallel; not :0, where JUCE looks when DISPLAY
# is unset (a test that wants no X server would find ours there).
set -euo pipefail
server=""
trap '[ -n "$server" ] && { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }' EXIT
for attempt in $(seq 1 20); do
  number=$((200 + RANDOM % 800))
  [ -e "/tmp/.X$number-lock" ] && continue
  # -noreset: the server would otherwise reset whenever its last client goes, refusing
  # connections for that moment.
  Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  server=$!
  for wait in $(seq 1 100); do
    [ -S "/tmp/.X11-unix/X$number" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$server" 2>/dev/null && [ -S "/tmp/.X11-unix/X$number" ]; then
    export DISPLAY=":$number"
    "$@"
    exit $?
  fi
  wait "$server" 2>/dev/null || true
  server=""
done
echo "run-with-xvfb.sh: no Xvfb server could be started" >&2
exit 1
