#!/usr/bin/env bash
# Runs one client test script with the node found on PATH, or skips (exit 77) with the reason when
# node or the clients' packages are missing: scripts/install-deps installs both.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=$1
shift
if ! command -v node >/dev/null 2>&1; then
    echo "skipped: node is not installed (scripts/install-deps installs Debian's nodejs and npm)"
    exit 77
fi
major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$major" -lt 18 ]; then
    echo "skipped: node $(node --version) is older than 18, which the MCP client packages need"
    exit 77
fi
if [ ! -d "$here/node_modules/@modelcontextprotocol/sdk" ]; then
    echo "skipped: the MCP client packages are not installed in $here (scripts/install-deps runs npm ci there)"
    exit 77
fi
echo "node $(command -v node) $(node --version)"
exec node "$here/$script" "$@"
