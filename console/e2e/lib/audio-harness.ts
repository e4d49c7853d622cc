// Page-test helpers for the audio engine: spoken fixtures made at test time and a
// build of the test-only harness page (with the /vad/ files) into a temporary folder.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';

const consoleDir = resolve(__dirname, '../..');

export interface Workspace { dir: string; remove(): void }

export function workspace(): Workspace {
  const dir = mkdtempSync(join(tmpdir(), 'voxlet-audio-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export interface SpeechFixture { file: string; speechSeconds: number; totalSeconds: number }

/** Spoken text from espeak-ng at 48 kHz mono, padded with silence before and after. */
export function speechFixture(dir: string, text: string, padBefore: number, padAfter: number): SpeechFixture {
  const raw = join(dir, 'speech-raw.wav');
  const file = join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '150', '-w', raw, text], { timeout: 30_000 });
  execFileSync('sox', [raw, '-r', '48000', '-c', '1', '-b', '16', file, 'pad', String(padBefore), String(padAfter)], { timeout: 30_000 });
  const seconds = (path: string) => Number(execFileSync('soxi', ['-D', path], { timeout: 10_000 }).toString().trim());
  return { file, speechSeconds: seconds(raw), totalSeconds: seconds(file) };
}

/** Builds the harness page; serve the returned folder with serveDist and open /e2e/pages/audio/. */
export async function buildHarness(outDir: string): Promise<string> {
  await build({ configFile: resolve(consoleDir, 'e2e/pages/audio/vite.config.ts'), build: { outDir } });
  return outDir;
}
