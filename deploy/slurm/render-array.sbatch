#!/bin/bash
# Renders a veltrano-render manifest as a Slurm array job: every task takes its shard of the
# lines, so the array together renders each line once. Submit from the folder that should hold
# the logs and reports:
#
#   sbatch deploy/slurm/render-array.sbatch catalogue/manifest.jsonl
#   sbatch --array=0-63 --export=ALL,VELTRANO_RENDER=/opt/veltrano/bin/veltrano-render \
#     deploy/slurm/render-array.sbatch /shared/catalogue/manifest.jsonl
#
# Arguments: the manifest (default manifest.jsonl in the submission folder), then any further
# veltrano-render options, which become the defaults of every line (--side, --light 70 ...).
# Environment: VELTRANO_RENDER, the program (default: veltrano-render on the PATH);
# VELTRANO_REPORTS, the folder for the per-task reports (default: reports in the submission
# folder). The manifest's outputs must lie on storage that every node sees. Submitting again
# renders only what is missing (--skip-existing), such as the lines of a task that was killed.
#
#SBATCH --job-name=veltrano-render
#SBATCH --array=0-15
#SBATCH --output=veltrano-render-%A_%a.out
#SBATCH --cpus-per-task=1
set -euo pipefail

manifest=${1:-manifest.jsonl}
[ $# -gt 0 ] && shift
program=${VELTRANO_RENDER:-veltrano-render}
reports=${VELTRANO_REPORTS:-reports}

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ] || [ -z "${SLURM_ARRAY_TASK_COUNT:-}" ]; then
  echo "render-array: not an array task; submit with sbatch --array=0-N" >&2
  exit 2
fi
# Counted from the array's first index, so --array=1-16 takes every shard as well; a stepped or
# listed array (0-30:2, 0,3,7) would leave shards out, so it is refused before any work.
first=${SLURM_ARRAY_TASK_MIN:-0}
last=${SLURM_ARRAY_TASK_MAX:-$((SLURM_ARRAY_TASK_COUNT - 1))}
if [ $((last - first + 1)) -ne "$SLURM_ARRAY_TASK_COUNT" ]; then
  echo "render-array: the array $first..$last has gaps ($SLURM_ARRAY_TASK_COUNT tasks);" \
    "use a plain range such as --array=0-$((SLURM_ARRAY_TASK_COUNT - 1))" >&2
  exit 2
fi
shard=$((SLURM_ARRAY_TASK_ID - first))/$SLURM_ARRAY_TASK_COUNT

mkdir -p -- "$reports"
# Named by job and task, so a second submission keeps the first one's reports.
report=$reports/report-${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}.jsonl

jobs=()
[ -n "${SLURM_CPUS_PER_TASK:-}" ] && jobs=(--jobs "$SLURM_CPUS_PER_TASK")

echo "render-array: task $SLURM_ARRAY_TASK_ID, shard $shard of $manifest, report $report"
exec "$program" --batch "$manifest" --shard "$shard" --skip-existing --report "$report" \
  --progress=plain "${jobs[@]}" "$@"
