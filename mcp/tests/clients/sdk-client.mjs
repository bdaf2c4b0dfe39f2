// The official TypeScript SDK's client runs divavozaz-mcp against a QA planner, as an agent's host
// does: initialize, list and check the tools, then status, create, replay, reschedule, a refusal,
// a cancelled create retried, and a planner that is gone.
// Usage: node sdk-client.mjs <divavozaz-mcp> <divavozaz-qa>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { InitializeResultSchema, LATEST_PROTOCOL_VERSION } from '@modelcontextprotocol/sdk/types.js';
import Ajv from 'ajv';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { QaPlanner, isoIn, waitFor } from './planner.mjs';

const [mcpExecutable, qaExecutable] = process.argv.slice(2);
const planner = new QaPlanner(qaExecutable);
let client;
let serverErrors = '';

function text(result) {
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, 'text');
    return result.content[0].text;
}

// A successful call: its structured content is the planner's reply, and so is its text.
function reply(result) {
    assert.equal(result.isError, false, JSON.stringify(result));
    assert.deepEqual(JSON.parse(text(result)), result.structuredContent);
    assert.equal(result.structuredContent.ok, true);
    return result.structuredContent;
}

// Unix sockets bound at `path`: the listener, and one more for each connection it has not yet taken.
// The planner binds through its opened folder (/proc/self/fd/<n>/<name>), so the listed address ends
// with the socket's name, which the planner's data file makes unique.
function socketEntries(path) {
    return readFileSync('/proc/net/unix', 'utf8')
        .split('\n')
        .filter((line) => line.endsWith(`/${basename(path)}`)).length;
}

function step(name) {
    console.log(`- ${name}`);
}

try {
    await planner.start();

    step('initialize');
    const transport = new StdioClientTransport({
        command: mcpExecutable,
        args: ['--data-file', planner.dataFile],
        stderr: 'pipe',
    });
    transport.stderr.on('data', (chunk) => (serverErrors += chunk));
    let negotiated;
    transport.setProtocolVersion = (version) => (negotiated = version);
    client = new Client({ name: 'divavozaz-sdk-test', version: '1.0.0' });
    await client.connect(transport);
    assert.equal(client.getServerVersion().name, 'divavozaz-mcp');
    assert.deepEqual(client.getServerCapabilities().tools, { listChanged: false });
    assert.match(client.getInstructions(), /today\s+and tomorrow/);
    assert.equal(LATEST_PROTOCOL_VERSION, '2025-11-25');
    assert.equal(negotiated, LATEST_PROTOCOL_VERSION);
    await client.ping();
    // A client of the previous version is answered in its own.
    const previous = await client.request(
        {
            method: 'initialize',
            params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'older', version: '1' } },
        },
        InitializeResultSchema,
    );
    assert.equal(previous.protocolVersion, '2025-06-18');

    step('tools/list and the schemas');
    // The SDK checks the list against its own schema of a tool; Ajv compiles each JSON Schema strictly.
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((tool) => tool.name), ['status', 'list', 'create', 'reschedule']);
    const ajv = new Ajv({ strict: true, allErrors: true });
    const validators = {};
    for (const tool of tools) {
        assert.match(tool.description, /today and tomorrow/);
        assert.equal(tool.annotations.title, tool.title);
        assert.equal(tool.inputSchema.type, 'object');
        assert.equal(tool.outputSchema.type, 'object');
        validators[tool.name] = ajv.compile(tool.inputSchema);
        ajv.compile(tool.outputSchema);
    }
    const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
    // Moving items' times is not an additive update: a host asks before it does it.
    assert.equal(byName.reschedule.annotations.destructiveHint, true);
    assert.equal(byName.create.annotations.destructiveHint, false);
    assert.match(byName.reschedule.description, /snoozing happen only in the planner's window/);
    const sample = { title: 'x', at: '2026-09-13T19:30:00+08:00' };
    const inputs = [
        ['status', {}, true],
        ['status', { scope: 'today' }, false],
        ['list', { scope: 'tomorrow' }, true],
        ['list', { scope: 'Active' }, false],
        ['create', { items: [sample], requestID: randomUUID() }, true],
        ['create', { items: [] }, false],
        ['create', { items: Array(21).fill(sample) }, false],
        ['create', { items: [{ ...sample, at: '2026-09-13T19:30:00.000+08:00' }] }, false],
        ['create', { items: [{ ...sample, at: '2026-09-13T19:30:00+0800' }] }, false],
        ['create', { items: [{ at: sample.at }] }, false],
        ['create', { items: [{ ...sample, done: true }] }, false],
        ['reschedule', { items: [{ id: randomUUID(), expectedRevision: 0, at: sample.at, state: 'completed' }] }, false],
        ['reschedule', { items: [{ id: randomUUID(), expectedRevision: 0, at: sample.at }] }, true],
        ['reschedule', { items: [{ id: randomUUID(), at: sample.at }] }, false],
    ];
    for (const [name, input, valid] of inputs)
        assert.equal(validators[name](input), valid, `${name} ${JSON.stringify(input)}`);

    step('status');
    const status = reply(await client.callTool({ name: 'status', arguments: {} }));
    assert.equal(status.operation, 'status');
    assert.equal(status.qa, true);
    assert.deepEqual(status.items, []);
    assert.ok(Date.parse(status.planningStart) <= Date.now() && Date.now() < Date.parse(status.planningEndExclusive));

    step('create, then list shows it');
    const requestID = randomUUID().toUpperCase();
    const create = { items: [{ title: '寫週報', note: '給 MCP 測試', at: isoIn(60) }], requestID };
    const created = reply(await client.callTool({ name: 'create', arguments: create }));
    assert.equal(created.replayed, false);
    assert.equal(created.requestID, requestID);
    assert.equal(created.items.length, 1);
    const item = created.items[0];
    assert.equal(item.title, '寫週報');
    assert.equal(item.state, 'pending');
    assert.equal(item.scheduleRevision, 0);
    let listed = reply(await client.callTool({ name: 'list', arguments: { scope: 'active' } }));
    assert.deepEqual(listed.items.map((entry) => entry.id), [item.id]);

    step('the same create with its requestID is replayed');
    const replayed = reply(await client.callTool({ name: 'create', arguments: create }));
    assert.equal(replayed.replayed, true);
    assert.deepEqual(replayed.items.map((entry) => entry.id), [item.id]);
    listed = reply(await client.callTool({ name: 'list', arguments: {} }));
    assert.equal(listed.items.filter((entry) => entry.title === '寫週報').length, 1);

    step('reschedule');
    const later = isoIn(90);
    const moved = reply(
        await client.callTool({
            name: 'reschedule',
            arguments: { items: [{ id: item.id, expectedRevision: item.scheduleRevision, at: later }] },
        }),
    );
    assert.equal(moved.items[0].id, item.id);
    assert.equal(moved.items[0].scheduleRevision, 1);
    assert.equal(Date.parse(moved.items[0].at), Date.parse(later));
    assert.match(moved.requestID, /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/);

    step('a create outside the planning window is refused as a tool error');
    const refused = await client.callTool({
        name: 'create',
        arguments: { items: [{ title: '太遠了', at: isoIn(3 * 24 * 60) }] },
    });
    assert.equal(refused.isError, true);
    assert.equal(refused.structuredContent, undefined);
    assert.equal(text(refused), '儲存未完成：請選擇今天或明天；最晚可安排到明天 23:59。');
    listed = reply(await client.callTool({ name: 'list', arguments: { scope: 'today' } }));
    const tomorrow = reply(await client.callTool({ name: 'list', arguments: { scope: 'tomorrow' } }));
    assert.equal([...listed.items, ...tomorrow.items].length, 1);

    step('a key the schema does not have is refused, naming it, and nothing is created');
    const strayKey = await client.callTool({
        name: 'create',
        arguments: { items: [{ title: '已完成？', at: isoIn(60), done: true }] },
    });
    assert.equal(strayKey.isError, true);
    assert.match(text(strayKey), /items\[0\]\.done/);
    listed = reply(await client.callTool({ name: 'list', arguments: { scope: 'today' } }));
    assert.equal(listed.items.filter((entry) => entry.title === '已完成？').length, 0);

    step('an unknown tool is a protocol error, and the server goes on');
    await assert.rejects(client.callTool({ name: 'delete', arguments: {} }), /-32602/);
    await client.ping();

    step('a create cancelled while the planner is frozen, then retried with its requestID, is there once');
    const retry = { items: [{ title: '取消後重試', at: isoIn(75) }], requestID: randomUUID().toUpperCase() };
    planner.process.kill('SIGSTOP');
    const controller = new AbortController();
    const cancelled = client.callTool({ name: 'create', arguments: retry }, undefined, { signal: controller.signal });
    // The server's connection waits on the frozen planner's socket, its line sent.
    await waitFor('a connection to the frozen planner', () => socketEntries(planner.socket) >= 2);
    controller.abort();
    await assert.rejects(cancelled);
    planner.process.kill('SIGCONT');
    const retried = reply(await client.callTool({ name: 'create', arguments: retry }));
    console.log(`  the cancelled call ${retried.replayed ? 'had landed: the retry was replayed' : 'had not landed'}`);
    listed = reply(await client.callTool({ name: 'list', arguments: {} }));
    assert.equal(listed.items.filter((entry) => entry.title === '取消後重試').length, 1);

    step('the planner stopped');
    await planner.stop();
    const gone = await client.callTool({ name: 'status', arguments: {} });
    assert.equal(gone.isError, true);
    assert.match(text(gone), /^普蘭沒有在執行/);
    assert.ok(text(gone).includes(`divavozaz --data-file ${planner.dataFile}`), text(gone));

    await client.close();
    // One line for the one call the planner could not answer; nothing for the rest.
    assert.match(serverErrors, /^divavozaz-mcp：status 未完成：普蘭沒有在執行[^\n]*\n$/u);
    console.log('passed');
} finally {
    await client?.close().catch(() => {});
    planner.remove();
}
