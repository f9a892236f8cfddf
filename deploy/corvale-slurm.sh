#!/usr/bin/env bash
# One Corvale batch split over the tasks of a Slurm job array: task K of an
# array 0..N-1 converts shard K/N of the paths listed in PAGES_LIST (one path a
# line), with the settings of SETTINGS (a settings file, as saved by the window
# or by corvale-cli --save-settings):
#   mkdir -p /shared/logs
#   sbatch --array=0-7 --output=/shared/logs/corvale-%A_%a.log \
#          deploy/corvale-slurm.sh /shared/corvale.ini /shared/pages.txt
# Each task converts as many pages at once as it has CPUs (--jobs). That is
# corvale-cli's default where Slurm binds tasks to their CPUs; it is passed
# for clusters that do not, where a task would see the whole node's CPUs.
# Submit the same command again to finish shards that were cut short:
# --skip-existing leaves what is already converted alone. To rerun task K of
# an earlier array of N tasks alone, say how many shards there were:
#   sbatch --array=K --export=ALL,CORVALE_SHARDS=N ... (same arguments)
# A page under way needs tens of MB (an A4 page at 300 dpi about 20): the
# request below is two pages at once with room to spare; size both lines for
# your pages and nodes (README, "Many machines"). The log goes to the
# submit folder unless --output names another place.
#SBATCH --job-name=corvale
#SBATCH --cpus-per-task=2
#SBATCH --mem=500M
#SBATCH --output=corvale-%A_%a.log
set -uo pipefail

refuse() {
  echo "corvale-slurm: $*" >&2
  exit 2
}

(( $# >= 2 )) || refuse "usage: corvale-slurm.sh SETTINGS PAGES_LIST [corvale-cli options...]"
settings=$1
pages_list=$2
shift 2
index=${SLURM_ARRAY_TASK_ID:-}
[[ -n "$index" ]] || refuse "not a task of a job array: submit with sbatch --array=0-N"

if [[ -n "${CORVALE_SHARDS:-}" ]]; then
  # A rerun of some tasks of an earlier array: the array's own shape does
  # not tell the shard count.
  [[ "$CORVALE_SHARDS" =~ ^[1-9][0-9]*$ ]] || refuse "CORVALE_SHARDS must be a number of shards, not \"$CORVALE_SHARDS\""
  shards=$CORVALE_SHARDS
  (( index < shards )) || refuse "task $index is no shard of $shards (CORVALE_SHARDS=$shards)"
else
  # Any other shape (a step, a gap, a start above 0) would leave shards that
  # no task converts while every task succeeds.
  min=${SLURM_ARRAY_TASK_MIN:-} max=${SLURM_ARRAY_TASK_MAX:-} count=${SLURM_ARRAY_TASK_COUNT:-}
  [[ -n "$min" && -n "$max" && -n "$count" ]] ||
    refuse "this Slurm does not tell the array's size; export CORVALE_SHARDS=N for an array 0..N-1"
  # N tasks numbered up to N-1 are 0..N-1: no gap, no step, no late start.
  if [[ "$count" != $(( max + 1 )) ]]; then
    refuse "the array must be 0-N with step 1, not $count tasks from $min to $max; to rerun tasks of an array of N tasks, add --export=ALL,CORVALE_SHARDS=N"
  fi
  shards=$count
fi
cli=${CORVALE_CLI:-corvale-cli}
jobs=${SLURM_CPUS_PER_TASK:-1}

"$cli" --settings "$settings" --shard "$index/$shards" --jobs "$jobs" --skip-existing --from "$pages_list" "$@"
status=$?
# 3: the shard completed and reported the entries it skipped; that is success
# for the array, the log holds the skip lines.
if [[ $status -eq 3 ]]; then
  status=0
fi
exit "$status"
