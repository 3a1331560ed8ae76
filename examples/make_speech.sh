#!/usr/bin/env bash
# Makes the speech samples of the project: espeak-ng speaks a text, sox
# resamples it to 8 kHz mono 16-bit, normalises it to -3 dBFS peak, pads it
# with pauses and mixes in a low pink-noise floor, so that silence
# compression meets a background to describe rather than digital silence.
#
#   examples/make_speech.sh            the committed files: examples/speech.wav
#                                      and the test voices in tests/encoder/data/
#   examples/make_speech.sh --tuning DIR
#                                      a wider set of voices, rates and pitches
#                                      (not committed) for tuning the encoder
#
# Needs espeak-ng and sox (scripts/packages/encoder.txt). The outputs depend
# on their versions; the committed files were made with espeak-ng 1.51 and
# sox 14.4.2 from Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# speak OUT VOICE SPEED PITCH NOISE_VOLUME TEXT
speak() {
  local out=$1 voice=$2 speed=$3 pitch=$4 noise=$5 text=$6
  espeak-ng -v "$voice" -s "$speed" -p "$pitch" -w "$tmp/raw.wav" "$text"
  sox "$tmp/raw.wav" -r 8000 -c 1 -b 16 "$tmp/speech.wav" gain -n -3 pad 0.5 0.7
  local seconds
  seconds=$(soxi -D "$tmp/speech.wav")
  # -R: the noise generator starts from a fixed seed, so reruns match.
  sox -R -n -r 8000 -c 1 -b 16 "$tmp/noise.wav" synth "$seconds" pinknoise vol "$noise"
  sox -R -m -v 1 "$tmp/speech.wav" -v 1 "$tmp/noise.wav" -b 16 "$out"
  echo "$out: $(soxi -D "$out") s, $voice -s $speed -p $pitch"
}

if [ "${1:-}" = "--tuning" ]; then
  dir=${2:?usage: $0 --tuning DIR}
  mkdir -p "$dir"
  texts=(
    "The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background."
    "It is easy to tell the depth of a well. These days a chicken leg is a rare dish."
    "Rice is often served in round bowls. The juice of lemons makes fine punch."
    "Four hours of steady work faced us. A large size in stockings is hard to sell."
  )
  n=0
  for voice_args in "en+m3 140 40" "en+f2 175 65" "en-us+m1 160 50" "en+f4 200 80" \
              "en+m7 120 30" "en-gb-x-rp+f3 150 55" "en+m2 185 45" "en-us+f5 165 75"; do
    read -r voice speed pitch <<< "$voice_args"
    speak "$dir/tune$n.wav" "$voice" "$speed" "$pitch" 0.012 "${texts[n % 4]}"
    n=$((n + 1))
  done
  exit 0
fi

speak examples/speech.wav en+m3 150 45 0.01 \
  "Speech is coded in frames of thirty milliseconds. Pauses between the words cost almost nothing."
mkdir -p tests/encoder/data
speak tests/encoder/data/male.wav en+m3 135 35 0.012 \
  "The birch canoe slid on the smooth planks."
speak tests/encoder/data/female.wav en+f2 185 70 0.012 \
  "Glue the sheet to the dark blue background."
speak tests/encoder/data/child.wav en-us+f4 165 90 0.012 \
  "It is easy to tell the depth of a well."
