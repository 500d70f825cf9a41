#!/usr/bin/env bash
# Measures the door's figures, each beside its reference in the same run, and
# prints one table: figure, reference, ratio.
#
#   bench/run.sh BUILD/bin [--quick] [--only idle,startup,output,callgrind,echo,calls,nodes,streams] [--runs N]
#
# Needs python3 and a C compiler (for the start-up timer, spawn_time.c, and
# the translator at_to_ansi.c); the instruction counts need valgrind (left
# out without it); the peers (socat, telnetd, sshd, websocketd) are reported
# as absent where they are not installed.
# Build with optimisation (the default RelWithDebInfo) for figures worth reading.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/bench.py" "$@"
