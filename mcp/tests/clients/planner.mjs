// A QA planner on a data file of its own, started and stopped by a client test.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';

// Polls until the condition holds; fails after the limit (generous: the machine may be loaded).
export async function waitFor(what, condition, limitMs = 60000) {
    const end = Date.now() + limitMs;
    while (!(await condition())) {
        if (Date.now() > end)
            throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

export class QaPlanner {
    constructor(executable) {
        this.folder = mkdtempSync(join(tmpdir(), 'divavozaz-mcp-client-'));
        // A name of its own: the socket's address, as /proc/net/unix lists it, ends with it.
        this.dataFile = join(this.folder, 'data', `planner-${basename(this.folder)}.json`);
        this.socket = this.dataFile + '.mcp.sock';
        const home = join(this.folder, 'home');
        const runtime = join(this.folder, 'runtime');
        for (const folder of [home, runtime, join(this.folder, 'data')])
            mkdirSync(folder, { recursive: true });
        chmodSync(runtime, 0o700);
        // The planner's settings and caches stay in the throwaway folder.
        this.environment = {
            ...process.env,
            HOME: home,
            XDG_CONFIG_HOME: join(home, '.config'),
            XDG_DATA_HOME: join(home, '.local', 'share'),
            XDG_CACHE_HOME: join(home, '.cache'),
            XDG_RUNTIME_DIR: runtime,
            QT_QPA_PLATFORM: 'offscreen',
        };
        this.executable = executable;
        this.process = null;
        this.output = '';
    }

    async start() {
        this.process = spawn(this.executable, ['--data-file', this.dataFile], {
            env: this.environment,
            stdio: ['ignore', 'pipe', 'pipe'],
        });
        this.exited = new Promise((resolve) => this.process.on('exit', (code, signal) => resolve({ code, signal })));
        this.process.stdout.on('data', (chunk) => (this.output += chunk));
        this.process.stderr.on('data', (chunk) => (this.output += chunk));
        await waitFor('the planner socket', () => existsSync(this.socket) || this.process.exitCode !== null);
        if (!existsSync(this.socket))
            throw new Error(`the QA planner did not start: ${this.output}`);
    }

    // Quits as the desktop asks it to, and waits until it is gone.
    async stop() {
        if (!this.process || this.process.exitCode !== null || this.process.signalCode !== null)
            return;
        this.process.kill('SIGTERM');
        const end = await this.exited;
        if (end.code !== 0)
            throw new Error(`the QA planner ended with ${JSON.stringify(end)}: ${this.output}`);
    }

    remove() {
        if (this.process && this.process.exitCode === null && this.process.signalCode === null)
            this.process.kill('SIGKILL');
        rmSync(this.folder, { recursive: true, force: true });
    }
}

// A time `minutes` from now as the planner reads it: whole seconds, zone Z.
export function isoIn(minutes) {
    return new Date(Date.now() + minutes * 60000).toISOString().replace(/\.\d{3}Z$/, 'Z');
}
