#!/usr/bin/env bash
# Whether a benchmark calls the program's own road instead of doing its
# steps itself: among the functions its object files call (nm, demangled),
# every "call:NAME" must be and no "not:NAME" may be (NAME as
# brisvane::NAME, up to its parameters).
#   calls_the_road.sh OBJECT... call:NAME... not:NAME...
set -euo pipefail
objects=() calls=() nots=()
for arg in "$@"; do
  case "$arg" in
    call:*) calls+=("${arg#call:}") ;;
    not:*) nots+=("${arg#not:}") ;;
    *) objects+=("$arg") ;;
  esac
done
[ ${#objects[@]} -gt 0 ] || { echo "no object files given" >&2; exit 2; }
called=$(nm -C --undefined-only "${objects[@]}" | sed -n 's/^ *U brisvane::\([^(]*\)(.*/\1/p' | sort -u)
status=0
for name in "${calls[@]}"; do
  grep -qx -- "$name" <<<"$called" || { echo "does not call $name: it must save through the program's road" >&2; status=1; }
done
for name in "${nots[@]}"; do
  grep -qx -- "$name" <<<"$called" && { echo "calls $name itself: that is a step of the program's road" >&2; status=1; }
done
[ "$status" -ne 0 ] || echo "calls ${calls[*]}; none of ${nots[*]}"
exit "$status"
