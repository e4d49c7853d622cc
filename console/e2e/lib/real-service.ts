// The real service binary for page tests: a free port on 127.0.0.1, its own
// data folder, the offline engines, and the test pages' origin allowed.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer, type AddressInfo } from 'node:net';
import { join } from 'node:path';
import { expect, vi } from 'vitest';

export const serviceBin = process.env.VOXLET_SERVICE_BIN ?? join(__dirname, '../../../build/voxlet-service');

export interface RealService { url: string; stop(): void }

/** `extraArgs` are further settings on the service's command line, such as its download folder;
 *  `env` adds settings that are only read from the environment (secrets, the database). */
export async function startRealService(dataDir: string, pageOrigin: string, extraArgs: string[] = [], env: Record<string, string> = {}): Promise<RealService> {
  if (!existsSync(serviceBin)) throw new Error(`no service binary at ${serviceBin}; run make first`);
  const port = await new Promise<number>((ok) => {
    const probe = createServer().listen(0, '127.0.0.1', () => {
      const p = (probe.address() as AddressInfo).port;
      probe.close(() => ok(p));
    });
  });
  const child: ChildProcess = spawn(serviceBin, [
    `--listen=127.0.0.1:${port}`, `--data-dir=${dataDir}`, '--stt-engine=sphinx', '--clean-engine=rules',
    '--sphinx-workers=1', `--allowed-origins=${pageOrigin}`, ...extraArgs,
  ], { stdio: 'ignore', env: { ...process.env, ...env } });
  const url = `http://127.0.0.1:${port}`;
  await vi.waitFor(async () => expect((await fetch(`${url}/healthz`)).ok).toBe(true), { timeout: 30_000, interval: 100 });
  return { url, stop: () => { child.kill(); } };
}
