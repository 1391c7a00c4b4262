#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# LUNs that come and go while luntop samples: a tree of LUNS LUNs, one of
# which is removed and created again three times a sample, and SAMPLES
# jsonl samples 0.1 s apart. Prints how many samples were incomplete and how many
# LUNs the worst one lacked. A LUN removed in the middle of a scan fails
# that report; the tools run it once more at once, so that a sample is
# incomplete only when both runs met the churn.
# Usage: bench/lun_churn.sh BUILD_DIR [LUNS] [SAMPLES]
set -euo pipefail
build=${1:?usage: lun_churn.sh BUILD_DIR [LUNS] [SAMPLES]}
luns=${2:-320}
samples=${3:-100}
luntop=$build/tools/luntop
command -v python3 >/dev/null || { echo "needs python3" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lun-churn.XXXXXX")
churn=""
trap '[ -n "$churn" ] && kill "$churn" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# shellcheck source=lun_tree.sh
. "$(dirname "$0")/lun_tree.sh"
lun_tree "$build/examples/v4-iostat" "$work/tree" "$luns"

# The LUN in the middle of the first backstore: the LUNs after it, and the
# later backstores, are what a failed report loses.
# The LUN goes and comes whole, by renames, as configfs removes and makes a
# LUN directory with all its files at once.
victim=$work/tree/target/core/epio_0/LUN_$(((luns / 2) / 4 * 4))
(
  while true; do
    mv "$victim" "$work/away"
    mv "$work/away" "$victim"
    sleep 0.03
  done
) &
churn=$!

"$luntop" --root "$work/tree" --format jsonl --interval 0.1 --count "$samples" >"$work/out" 2>"$work/err" || true
kill "$churn" 2>/dev/null || true
wait "$churn" 2>/dev/null || true
churn=""

python3 - "$work/out" "$luns" <<'EOF'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
luns = int(sys.argv[2])
short = [luns - len(s["luns"]) for s in lines if not s.get("complete", True)]
print(f"samples: {len(lines)}, incomplete: {len(short)}, most LUNs missing from one: {max(short, default=0)}")
EOF
