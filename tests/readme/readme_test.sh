#!/usr/bin/env bash
# Runs the README's recipes: every shell block whose fence follows a line
# "<!-- runnable -->" runs as written, in a scratch directory of its own that
# is also its HOME (so ~/bbs is a fresh path), with the built programs first
# on PATH. A recipe that stops working fails here: one that exits with
# another code than 0, or one in which the door reports a failed start-up
# (a line starting with "■" on standard error), which it ends with code 0.
# Blocks that need a caller or run until stopped are not marked.
#
#   tests/readme/readme_test.sh README BIN_DIR
set -uo pipefail

readme=${1:?usage: readme_test.sh README BIN_DIR}
bin=$(cd "${2:?usage: readme_test.sh README BIN_DIR}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Each marked block into a file of its own, named by the line it starts on.
awk -v out="$scratch" '
  marked && /^```(sh|bash)[[:space:]]*$/ { file = sprintf("%s/block-%05d.sh", out, NR + 1); inside = 1; marked = 0; next }
  marked { printf "line %d: <!-- runnable --> is not followed by a sh block\n", NR > "/dev/stderr"; bad = 1; marked = 0 }
  inside && /^```[[:space:]]*$/ { inside = 0; close(file); next }
  inside { print > file; next }
  /^<!-- runnable -->[[:space:]]*$/ { marked = 1 }
  END { exit bad }
' "$readme" || exit 1

# As root (a container, CI) serve takes callers only when told to, as the
# tests' own serves are: a doorhost first on PATH says so to serve, and is
# otherwise the built one.
path="$bin"
if ((EUID == 0)); then
  mkdir "$scratch/as-root"
  cat >"$scratch/as-root/doorhost" <<EOF
#!/usr/bin/env bash
if [[ \${1:-} == serve ]]; then shift; exec "$bin/doorhost" serve "\$@" --allow-root; fi
exec "$bin/doorhost" "\$@"
EOF
  chmod +x "$scratch/as-root/doorhost"
  path="$scratch/as-root:$bin"
fi

blocks=("$scratch"/block-*.sh)
if [[ ! -f ${blocks[0]} ]]; then
  echo "no block of $readme is marked runnable" >&2
  exit 1
fi

failures=0
for block in "${blocks[@]}"; do
  name=$(basename "$block" .sh)
  line=$((10#${name#block-}))
  home="$scratch/home-$line"
  mkdir "$home"
  # A recipe gets a minute; it should need a second or two.
  (cd "$home" && HOME="$home" PATH="$path:$PATH" \
    timeout 60 bash -euo pipefail "$block") </dev/null >"$home.out" 2>"$home.err"
  status=$?
  why=
  if ((status != 0)); then
    why="exits $status"
  elif grep -q '^■' "$home.err"; then
    why="starts a door that does not start"
  fi
  if [[ -n $why ]]; then
    echo "FAIL: the README's block at line $line $why" >&2
    sed 's/^/  | /' "$block" >&2
    echo "  output:" >&2
    sed 's/^/  > /' "$home.out" >&2
    echo "  errors:" >&2
    sed 's/^/  > /' "$home.err" >&2
    failures=$((failures + 1))
  else
    echo "ok: the block at line $line"
  fi
done
if ((failures > 0)); then
  echo "$failures of ${#blocks[@]} recipes failed" >&2
  exit 1
fi
echo "${#blocks[@]} recipes ran"
