#!/usr/bin/env bash
# Copies Debian's libopus, opusfile and libogg archives with every defined global symbol suffixed _ZU
# (a host carrying its own copies cannot collide with ours), and opusfile's and libogg's allocations
# sent to the engine's hooks. Writes the header that maps the public names onto the suffixed ones.
# usage: ZuRenameArchives.sh NM OBJCOPY OUTDIR libopus.a libopusfile.a libogg.a
set -euo pipefail
nm=$1 objcopy=$2 out=$3 opus=$4 opusfile=$5 ogg=$6
mkdir -p "$out"
syms="$out/zu_syms.txt"
for a in "$opus" "$opusfile" "$ogg"; do
  "$nm" -g --defined-only "$a" 2>/dev/null | awk 'NF == 3 && $2 != "U" && $2 != "w" && $2 != "v" {print $3}'
done | sort -u > "$syms"
awk '{print $1, $1 "_ZU"}' "$syms" > "$out/zu_rename.txt"
cp "$out/zu_rename.txt" "$out/zu_rename_alloc.txt"
for f in malloc calloc realloc free; do echo "$f ZU_$f" >> "$out/zu_rename_alloc.txt"; done
"$objcopy" --redefine-syms="$out/zu_rename.txt" "$opus" "$out/libopus_ZU.a"
"$objcopy" --redefine-syms="$out/zu_rename_alloc.txt" "$opusfile" "$out/libopusfile_ZU.a"
"$objcopy" --redefine-syms="$out/zu_rename_alloc.txt" "$ogg" "$out/libogg_ZU.a"
{
  echo "// Generated: the suffixed names of the renamed Opus, opusfile and Ogg libraries."
  echo "#pragma once"
  grep -E '^(opus_|op_|ogg_|oggpack_|oggpackB_)' "$syms" | awk '{print "#define " $1 " " $1 "_ZU"}'
} > "$out/ZuOpusNames.h.tmp"
mv "$out/ZuOpusNames.h.tmp" "$out/ZuOpusNames.h"
