#!/usr/bin/env bash
# Wireshark's RTP player, as a user drives it: opens CAPTURE with UDP port
# PORT decoded as RTP, opens Telephony → RTP → RTP Player on the first
# packet's stream, selects the stream and exports it (Export → Stream
# Synchronized Audio) into OUT.wav. Runs Xvfb and Wireshark itself and ends
# both; xdotool drives it (no window manager: windows are focused with
# windowfocus --sync). Wireshark finds the plugin through WIRESHARK_PLUGIN_DIR
# and must not run as root (it ignores that folder then).
#   gui_export.sh CAPTURE PORT OUT.wav [SCREENSHOT.png]
# SCREENSHOT: the player with the stream selected, taken from Xvfb's screen
# (needs Python 3 with PIL). Exit status 0 when OUT.wav was written.
set -euo pipefail
capture=$1 port=$2 out=$3 screenshot=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(dirname "$out")
step_timeout=20

[ "$(id -u)" != 0 ] || { echo "refusing to run Wireshark as root: it would ignore WIRESHARK_PLUGIN_DIR" >&2; exit 2; }

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# Xvfb picks a free display and says which on the descriptor given.
mkdir -p "$work/fb"
Xvfb -displayfd 3 -screen 0 1280x900x24 -fbdir "$work/fb" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

step() { echo "gui: $*"; }
# Waits for a visible window whose name matches, and prints its id.
window() {
  timeout "$step_timeout" xdotool search --sync --onlyvisible --name "$1" | head -n1
}

step "wireshark -d udp.port==$port,rtp $(basename "$capture")"
wireshark -d "udp.port==$port,rtp" "$capture" >"$work/wireshark.log" 2>&1 &
pids+=($!)
main=$(window "^$(basename "$capture")\$") || { echo "no main window" >&2; cat "$work/wireshark.log" >&2; exit 1; }
# The first packet is selected once the file is read.
sleep 1

step "Telephony → RTP → RTP Player"
xdotool windowfocus --sync "$main"
xdotool key alt+y
sleep 0.3
xdotool key r
sleep 0.3
xdotool key Down Down Return
player=$(window "RTP Player\$") || { echo "no RTP Player window" >&2; exit 1; }
# The player decodes its streams as it opens.
sleep 1.5

step "select the stream, Export → Stream Synchronized Audio"
xdotool windowfocus --sync "$player"
# The player's first stream row and its Export button, at the dialog's own size (776x550).
xdotool mousemove --window "$player" 100 352 click 1
sleep 0.5
if [ -n "$screenshot" ]; then
  xdotool mousemove 1200 850  # the pointer out of the picture
  sleep 0.2
  eval "$(xdotool getwindowgeometry --shell "$player")"
  /usr/bin/python3 "$here/screenshot.py" "$work/fb/Xvfb_screen0" "$screenshot" "$X" "$Y" "$WIDTH" "$HEIGHT"
fi
xdotool mousemove --window "$player" 545 526 click 1
sleep 0.5
xdotool key s
dialog=$(window "^Save audio\$") || { echo "no Save audio dialog" >&2; exit 1; }

step "save as $out"
xdotool windowfocus --sync "$dialog"
xdotool type --delay 5 "$out"
xdotool key Return
# Written when the dialog is gone and the file stops growing.
for _ in $(seq $((step_timeout * 10))); do
  if [ -s "$out" ] && ! xdotool search --onlyvisible --name "^Save audio\$" >/dev/null; then
    size=$(stat -c %s "$out")
    sleep 0.3
    [ "$(stat -c %s "$out")" = "$size" ] && break
  fi
  sleep 0.1
done
[ -s "$out" ] || { echo "no $out after $step_timeout s" >&2; cat "$work/wireshark.log" >&2; exit 1; }
step "exported $(stat -c %s "$out") bytes"
