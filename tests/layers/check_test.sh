#!/bin/sh
# The layer check passes on the tree, and fails, naming the file, on a small
# tree where a lower library includes a higher one or reaches a sealed one
# through another, a window's folder of app/ includes another window's, or a
# file outside a library includes its internal header.
set -eu
root=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

python3 "$root/scripts/layers" "$root"

mkdir -p "$scratch/core/base" "$scratch/core/net" "$scratch/core/native" "$scratch/core/stores" "$scratch/core/media"
cat > "$scratch/README.md" <<'TABLE'
# Fixture

## Layers

| library | what it is | uses |
|---|---|---|
| `base` | bottom | |
| `native` | sealed | base |
| `net` | middle | base |
| `stores` | names native | native, net |
| `media` | reaches native only through stores | stores |
| `app_kit` | widgets | base |
| `app_viewer` | one window | app_kit |
| `app_overlay` | another window | app_kit |
| `app` | the program's start | app_viewer, app_overlay |

## Next
TABLE
echo '#include "core/net/quic.hpp"' > "$scratch/core/base/low.cpp"
echo '#include "core/native/qrz.h"' > "$scratch/core/media/clip.cpp"
echo '#include "core/native/qrz.h"' > "$scratch/core/stores/keys.cpp"
echo '#include "core/base/log.hpp"' > "$scratch/core/net/ok.cpp"
mkdir -p "$scratch/app/kit" "$scratch/app/viewer" "$scratch/app/overlay"
echo '#include "app/viewer/ui.hpp"' > "$scratch/app/overlay/strip.cpp"
echo '#include "app/kit/kit.hpp"' > "$scratch/app/viewer/ui.cpp"
printf '#include "app/viewer/ui.hpp"\n#include "app/overlay/strip.hpp"\n' > "$scratch/app/main.cpp"
mkdir -p "$scratch/core/net/tests" "$scratch/tests"
echo '#include "core/net/internal.hpp"' > "$scratch/core/net/tests/inside_test.cpp"
echo '#include "core/net/internal.hpp"' > "$scratch/tests/outside_test.cpp"

if python3 "$root/scripts/layers" "$scratch" > "$scratch/out"; then
    echo "the check passed a tree that breaks the layers"; exit 1
fi
grep -q '^core/base/low.cpp includes core/net/quic.hpp: base may not use net' "$scratch/out" \
    || { echo "upward include not reported:"; cat "$scratch/out"; exit 1; }
grep -q '^core/media/clip.cpp includes core/native/qrz.h: media may not use native' "$scratch/out" \
    || { echo "sealed library reached through another not reported:"; cat "$scratch/out"; exit 1; }
grep -q '^tests/outside_test.cpp includes core/net/internal.hpp: only core/net/ may' "$scratch/out" \
    || { echo "internal header used outside its library not reported:"; cat "$scratch/out"; exit 1; }
grep -q '^app/overlay/strip.cpp includes app/viewer/ui.hpp: app_overlay may not use app_viewer' "$scratch/out" \
    || { echo "one window using another's folder not reported:"; cat "$scratch/out"; exit 1; }
if [ "$(wc -l < "$scratch/out")" -ne 4 ]; then
    echo "allowed includes reported as faults:"; cat "$scratch/out"; exit 1
fi
