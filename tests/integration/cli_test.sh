#!/bin/sh
# The executable answers -version, and says plainly that the server is not built yet.
set -eu
bin="$1"
out=$("$bin" -version)
[ "$out" = "Korvex dev" ] || { echo "unexpected -version output: $out"; exit 1; }
if "$bin" >/dev/null 2>&1; then echo "expected a non-zero exit without the server"; exit 1; fi
echo ok
