#!/usr/bin/env bash
# Runs the rumour door on a working copy of the demo BBS, in this terminal, as
# a local session: the sysop at the keyboard is the caller.
#
#   demo/run.sh BIN_DIR [menu|prompt]
#
# With DEMO_TELNET=HOST:PORT the caller is remote instead: the door waits for a
# telnet caller on that address, and this terminal is the sysop's screen.
# Options of the door's line may follow after commas: DEMO_TELNET=HOST:PORT,utf8
# sends the box drawings as UTF-8, for the caller's UTF-8 terminal (most
# terminals today); without it the caller gets code page 437 bytes, which only
# a terminal set to show code page 437 draws right.
#
# The working copy goes to demo-run/ at the top of the checkout (ignored by
# git), so the repository stays clean. Node 1's records are made afresh on
# every run; the rumour file and the capture file are kept between runs.
set -euo pipefail

bin_dir=$(cd "${1:?usage: demo/run.sh BIN_DIR [menu|prompt]}" && pwd)
mode=${2:-menu}
top=$(cd "$(dirname "$0")/.." && pwd)
run="$top/demo-run"

mkdir -p "$run/bbs" "$run/door"
# The door's own files: copied once, so rumours added in the demo are kept.
for file in vornhald.dat vornhald.cnf vornhald.pcb; do
  [ -e "$run/door/$file" ] || cp "$top/demo/door/$file" "$run/door/$file"
done

# The host BBS's two records for node 1. Drive C: is the working copy.
"$bin_dir/doorhost" records make config "$run/bbs/CONFIG.1" \
  --dropFileDir 'C:\BBS' --captureDir 'C:\BBS' --comPortNumber 1 \
  --statusFg 15 --statusBg 1 --statusPagedFg 14 \
  --sysopMacro1 '@X0EHello from the sysop!' \
  --sysopMacro2 '@X0AThe rumour mill never sleeps.'
"$bin_dir/doorhost" records make drop "$run/bbs/KVDOOR.1" \
  --userName 'Demo Caller' --secondName 'Somewhere, Nowhere' --conferenceAccess 'abc' \
  --pageLength 20 --securityLevel 10 --timeLeftSeconds 3600 \
  --graphics ANS --localMode "$([ -n "${DEMO_TELNET:-}" ] && echo 0 || echo 1)" \
  --statusLineOn 1 --captureOn 1

if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "demo/run.sh: the demo runs in a terminal (standard input and output must be one)" >&2
  exit 2
fi

cd "$run/door"
export DOOR_DRIVE_C="$run" TORVIK='C:\BBS' DOOR_CONSOLE=tty
if [ -n "${DEMO_TELNET:-}" ]; then
  export DOOR_COM1="listen:$DEMO_TELNET"
  # The hint names the address alone, as telnet takes it: HOST PORT.
  address=${DEMO_TELNET%%,*}
  options=,${DEMO_TELNET#"$address"},
  host=${address%:*}
  port=${address##*:}
  host=${host#[}
  host=${host%]}
  case $host in '' | 0.0.0.0 | ::) host=localhost ;; esac
  if [[ $options == *,utf8,* ]]; then
    coding="as UTF-8, for a UTF-8 terminal"
  else
    coding="as code page 437, for a terminal that shows it; add ,utf8 to DEMO_TELNET for a UTF-8 terminal"
  fi
  echo "Waiting for a caller: telnet $host $port"
  echo "(box drawings go $coding)"
fi
set +e
"$bin_dir/rumours" 1 "$mode"
status=$?
set -e
echo
echo "The door ended with exit code $status."
echo "Node 1's drop file:     $run/bbs/KVDOOR.1 ($bin_dir/doorhost records show ... prints it)"
echo "The session's capture:  $run/bbs/KVCAP1.CAP"
exit $status
