// Runs once before the page tests. A fresh machine has Chromium's first start
// and the font cache still cold, and both can take longer than a test's own
// waits on a busy machine; warming them here keeps that cost out of the tests.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { launchChromium, outputDir } from './lib/browser';

export default async function warm(): Promise<void> {
  mkdirSync(outputDir, { recursive: true });
  // Builds the user's font cache; the system one is made when the fonts are installed.
  try {
    execFileSync('fc-cache', [], { stdio: 'ignore', timeout: 120_000 });
  } catch {
    // Without fontconfig's tool Chromium builds what it needs itself, only later.
  }
  // One start and one painted page: loads the binary and its libraries, lays out text.
  const chrome = await launchChromium();
  try {
    const page = await chrome.browser.newPage();
    await page.setContent('<p style="font-family: sans-serif">Voxlet ⏱</p>');
    await page.screenshot();
  } finally {
    await chrome.close();
  }
}
