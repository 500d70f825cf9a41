#!/usr/bin/env bash
# Measures the door's figures, each beside its reference in the same run, and
# prints one table: figure, reference, ratio.
#
#   bench/run.sh BUILD/bin [--quick] [--only idle,startup,output,callgrind,echo,calls,nodes]
#
# Needs python3 and a C compiler (for the start-up timer, spawn_time.c); the
# instruction counts need valgrind (left out without it).
# Build with optimisation (the default RelWithDebInfo) for figures worth reading.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/bench.py" "$@"
