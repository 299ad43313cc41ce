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
status=0
checked=0
while IFS= read -r -d '' exe; do
  symbols=$("$nm" -C "$exe" 2>/dev/null) || continue
  checked=$((checked + 1))
  found=$(grep -E '__waiter_pool_base|_Stop_state_t|std::stop_callback' <<<"$symbols" | head -n 3)
  if [ -n "$found" ]; then
    echo "FAIL ${exe#"$build"/} uses the standard stop or atomic-wait machinery:"
    sed 's/^/    /' <<<"$found"
    status=1
  fi
done < <(find "$build" -name '*.exe' -type f -print0)
[ "$checked" -gt 0 ] || { echo "FAIL no program found under $build"; exit 1; }
[ $status = 0 ] && echo "ok: $checked programs without the standard stop or atomic-wait machinery"
exit $status
