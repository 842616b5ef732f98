#!/usr/bin/env bash
# The main job: builds the release tree, writes the demo banks and media with the project's bank
# writer, renders each demo scene offline to WAV and PNG, and prints every file with its duration
# and peak.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

tools=build/release/tools
demo=build/release/demo
rm -rf "$demo"
mkdir -p "$demo/out"
"$tools/fenvo_bankgen" "$demo/banks"

# name, seconds, the game object's move in metres (- for none: the listener plays the events), posts.
# The scene: a tone on a game object that crosses from 10 m left to 10 m right, 2 m in front of the
# listener; at 1.5 s the same tone a fifth higher, at 2.5 s that through the low-pass filter. The
# chord again from Vorbis media in the bank, and a Vorbis tone streamed behind a head in the bank.
scenes=(
  "sine 1.5 - Play_Sine_1kHz@0.25"
  "chord 2.5 - Play_Chord"
  "stream 2.5 - Play_Stream@0.5"
  "scene 4 -10:10 Play_Mover Play_Mover_High@1.5 Play_Mover_High_Dark@2.5"
  "vorbis_chord 2.5 - Play_Vorbis_Chord"
  "vorbis_stream 2.5 - Play_Vorbis_Stream@0.5"
)
for scene in "${scenes[@]}"; do
  read -r name seconds move posts <<<"$scene"
  args=()
  if [ "$move" != "-" ]; then args+=(--move "$move"); fi
  for p in $posts; do args+=(--post "$p"); done
  "$tools/fenvo_render" --banks "$demo/banks" --load Init.bnk --load Demo.bnk "${args[@]}" \
    --seconds "$seconds" --out "$demo/out/$name.wav" --png "$demo/out/$name.png" >/dev/null
done

# Debian's interpreter has numpy and scipy; a python3 earlier on PATH may not.
/usr/bin/python3 - "$demo"/out/*.wav <<'PY'
import os
import sys

import numpy as np
from scipy.io import wavfile

for path in sys.argv[1:]:
    rate, data = wavfile.read(path)
    full = float(np.iinfo(data.dtype).max) if np.issubdtype(data.dtype, np.integer) else 1.0
    peak = float(np.max(np.abs(data.astype(np.float64)))) / full if data.size else 0.0
    peak_db = "-inf" if peak == 0.0 else "%.1f" % (20.0 * np.log10(peak))
    png = path[:-4] + ".png"
    print("%s: %.3f s at %d Hz, %d channels, peak %.4f (%s dBFS)%s; %s %s" % (
        path, data.shape[0] / float(rate), rate, data.shape[1] if data.ndim > 1 else 1, peak, peak_db,
        ", clipped" if peak >= 1.0 else "", png, "drawn" if os.path.exists(png) else "missing"))
PY
