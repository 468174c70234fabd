#!/usr/bin/env bash
# The same tool calls, through the SDK's client, against rooted-mcp and the reference filesystem
# server over the same tree: latency per tool, then how many calls reached outside the tree while a
# swapper exchanged an in-tree directory with a link to outside.
# Usage: bench/mcp_compare.sh [path/to/rooted] [calls per tool] [race rounds] [race seconds per server]
#        (default: the release build, 200, 1000, 60)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:-$here/build/release/rooted}"
if [ ! -x "$binary" ]; then
    echo "build it first: cmake --preset release && cmake --build build/release --target rooted" >&2
    exit 1
fi
# The reference server is a development dependency of the package, pinned in its lock file.
(cd "$here/clients/mcp" && npm_config_update_notifier=false npm ci --no-audit --no-fund --silent)
exec node "$here/bench/mcp_compare.mjs" "$(realpath "$binary")" "${2:-200}" "${3:-1000}" "${4:-60}"
