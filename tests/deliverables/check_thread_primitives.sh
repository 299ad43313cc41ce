#!/usr/bin/env bash
# No program of the build may contain the standard library's stop-token
# state or its atomic-wait fallback. With this toolchain (mingw-w64, no futex)
# that fallback notifies its condition variable without holding the mutex the
# waiter checked under, so a wake-up can be lost and a thread sleeps for ever:
# a std::stop_callback destroyed while another thread runs it, semaphores,
# latches, barriers and atomic waits all go through it. Threads use
# qor::WorkerThread and qor::StopCallback (foundation/) instead.
#   check_thread_primitives.sh NM BUILD_DIR
set -u
nm=$1
build=$2
# Mangled names (demangling every symbol of every program is slow):
# std::__detail::__waiter_pool_base, std::stop_token::_Stop_state_t and
# std::stop_callback<...>.
pattern='__waiter_pool_base|_Stop_state_t|13stop_callback'
export nm pattern
report=$(find "$build" -name wineprefix -prune -o -name '*.exe' -type f -print0 |
  xargs -0 -P "$(nproc)" -I{} sh -c '
    symbols=$("$nm" "$1" 2>/dev/null) || exit 0
    found=$(printf "%s\n" "$symbols" | grep -E "$pattern" | head -n 3)
    if [ -n "$found" ]; then printf "FAIL %s\n%s\n" "$1" "$found"; else printf "ok %s\n" "$1"; fi
  ' _ {})
checked=$(grep -c '^ok \|^FAIL ' <<<"$report")
[ "$checked" -gt 0 ] || { echo "FAIL no program found under $build"; exit 1; }
if grep -q '^FAIL ' <<<"$report"; then
  grep -v '^ok ' <<<"$report" | sed "s#$build/##; s/^\([^F]\)/    \1/"
  echo "FAIL: programs above use the standard stop or atomic-wait machinery"
  exit 1
fi
echo "ok: $checked programs without the standard stop or atomic-wait machinery"
