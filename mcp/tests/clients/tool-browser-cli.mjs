// The MCP Inspector's command-line mode (the @modelcontextprotocol/inspector-cli package, which
// "mcp-inspector --cli" runs) as a second client: it lists the tools and calls status against a QA planner.
// Usage: node tool-browser-cli.mjs <divavozaz-mcp> <divavozaz-qa>
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { QaPlanner } from './planner.mjs';

const [mcpExecutable, qaExecutable] = process.argv.slice(2);
const packageFolder = dirname(createRequire(import.meta.url).resolve('@modelcontextprotocol/inspector-cli/package.json'));
const inspector = join(packageFolder, 'build', 'index.js');
const planner = new QaPlanner(qaExecutable);

async function inspect(...options) {
    const { stdout } = await promisify(execFile)(
        process.execPath,
        [inspector, mcpExecutable, '--data-file', planner.dataFile, ...options],
        { timeout: 60000 },
    );
    return JSON.parse(stdout);
}

try {
    await planner.start();
    console.log('- tools/list');
    const { tools } = await inspect('--method', 'tools/list');
    assert.deepEqual(tools.map((tool) => tool.name), ['status', 'list', 'create', 'reschedule']);
    console.log('- tools/call status');
    const status = await inspect('--method', 'tools/call', '--tool-name', 'status');
    assert.equal(status.isError, false, JSON.stringify(status));
    assert.equal(status.structuredContent.ok, true);
    assert.equal(status.structuredContent.qa, true);
    assert.deepEqual(JSON.parse(status.content[0].text), status.structuredContent);
    console.log('- tools/call list with a scope');
    const listed = await inspect('--method', 'tools/call', '--tool-name', 'list', '--tool-arg', 'scope=tomorrow');
    assert.equal(listed.structuredContent.operation, 'list');
    await planner.stop();
    console.log('passed');
} finally {
    planner.remove();
}
