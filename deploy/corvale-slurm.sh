#!/usr/bin/env bash
# One Corvale batch split over the tasks of a Slurm job array: task K of N
# converts shard K/N of the paths listed in PAGES_LIST (one path a line).
#   sbatch --array=0-7 deploy/corvale-slurm.sh /shared/pages.txt
# Each task converts as many pages at once as it has cores (--jobs).
# Run again with the same arguments to finish shards that were cut short:
# --skip-existing leaves what is already converted alone.
#SBATCH --job-name=corvale
#SBATCH --cpus-per-task=4
#SBATCH --mem=4G
#SBATCH --output=corvale-%A_%a.log
set -uo pipefail

pages_list=${1:?usage: corvale-slurm.sh PAGES_LIST [corvale-cli options...]}
shift
index=${SLURM_ARRAY_TASK_ID:?run as a job array (sbatch --array=0-N)}
# The number of shards is the array's size; a min index above 0 would leave
# shards unconverted.
if [[ -n "${SLURM_ARRAY_TASK_MIN:-}" && "$SLURM_ARRAY_TASK_MIN" != 0 ]]; then
  echo "corvale-slurm: the array must start at 0" >&2
  exit 2
fi
shards=${SLURM_ARRAY_TASK_COUNT:-$(( ${SLURM_ARRAY_TASK_MAX:?} + 1 ))}
cli=${CORVALE_CLI:-corvale-cli}
jobs=${SLURM_CPUS_PER_TASK:-1}

"$cli" --shard "$index/$shards" --jobs "$jobs" --skip-existing --from "$pages_list" "$@"
status=$?
# 3: the shard completed and reported the entries it skipped; that is success
# for the array, the log holds the skip lines.
if [[ $status -eq 3 ]]; then
  status=0
fi
exit "$status"
