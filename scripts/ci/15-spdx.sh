#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every source file carries the licence's SPDX line (scripts/spdx.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/spdx.sh
echo "every source file names its licence"
