import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

/** The release number from the repository's VERSION file, the one place it is written. */
export function readVersion(): string {
  return readFileSync(resolve(import.meta.dirname, '../../VERSION'), 'utf8').trim();
}

/** The release number as the build-time constant __VOXLET_VERSION__ (read by src/version.ts). */
export function versionDefine(): Record<string, string> {
  return { __VOXLET_VERSION__: JSON.stringify(readVersion()) };
}
