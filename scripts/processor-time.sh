# Sourced by the benchmark scripts that time other tools.
# mean_ms COMMAND...: mean processor time (user + system) of one run of the
# command over $runs runs, in milliseconds.
mean_ms() {
  local times
  times=$( { TIMEFORMAT='%3U %3S'; time (for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done); } 2>&1 )
  awk -v runs="$runs" '{ printf "%d\n", ($1 + $2) * 1000 / runs }' <<<"$times"
}
