// The take streamed while it is spoken, in the /app page under a stand-in host
// bridge, against the real service and its offline engine: the words heard so
// far show before the release, in the live row and on the pill's event, and
// the focused application is given the final text alone.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { distDir, launchChromium, outputDir, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { deliver, installFakeBridge } from './lib/fake-bridge';
import { tempDir } from './lib/dictation-harness';
import { trackAudioClock, waitAudioSeconds } from './lib/page-waits';
import { startRealService, type RealService } from './lib/real-service';

const work = tempDir('voxlet-stream-');
let site: StaticServer;
let service: RealService;
let chrome: ChromiumHandle;

beforeAll(async () => {
  expect(existsSync(`${distDir}/app/index.html`), 'console/dist must be built (vite build) before this test').toBe(true);
  // The engine's reference recording, repeated with pauses: the microphone opens at page
  // start, long before the press, as it does inside the host.
  const speech = join(work.dir, 'goforward.wav');
  execFileSync('sox', ['-t', 'raw', '-r', '16000', '-b', '16', '-e', 'signed', '-c', '1',
    '/usr/share/pocketsphinx/test/data/goforward.raw', '-r', '48000', speech, 'pad', '0', '1.5'], { timeout: 30_000 });
  site = await serveDist(distDir);
  service = await startRealService(join(work.dir, 'data'), site.url);
  chrome = await launchChromium([
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${speech}`, '--autoplay-policy=no-user-gesture-required',
  ]);
}, 120_000);

afterAll(async () => {
  await chrome?.close();
  service?.stop();
  await site?.close();
  work.remove();
});

test('the preview shows the words before the release and only the final text is inserted', async () => {
  const page = await (await chrome.browser.newContext()).newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await installFakeBridge(page);
  // The timing line is read here; a new profile keeps it off.
  await page.addInitScript(() => localStorage.setItem('voxlet.timing', '1'));
  await trackAudioClock(page);
  await page.route('**/config.js', (route) => route.fulfill({
    contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify({ serviceBaseUrl: service.url })};`,
  }));
  await page.goto(`${site.url}/app/`);
  await page.getByRole('button', { name: 'Hold to dictate' }).waitFor({ timeout: 15_000 });

  await deliver(page, 'ptt-press', 'Text Editor');
  await page.getByText('Listening — release to transcribe').waitFor({ timeout: 10_000 });
  // Words while the chord is held: on the pill's event and in the live row.
  await page.waitForFunction(() => window.__fakeBridge!.emits.some((e) => e.event === 'mic-words' && e.payload !== ''), null, { timeout: 30_000 });
  const live = page.locator('.history-row.live .history-text');
  await live.waitFor({ timeout: 10_000 });
  const previewed = (await live.textContent()) ?? '';
  expect(previewed.trim()).not.toBe('');
  await page.screenshot({ path: join(outputDir, 'app-stream-preview.png') });
  expect(await page.evaluate(() => window.__fakeBridge!.invokes.filter((c) => c.command === 'insert_text').length)).toBe(0);
  // A whole pass of the recording and its pause, by the audio clock.
  await waitAudioSeconds(page, 6);
  await deliver(page, 'ptt-release');
  await page.locator('.history-row:not(.live) .history-text').waitFor({ timeout: 20_000 })
    .catch(async (e) => { throw new Error(`${e.message}; error banner: ${await page.locator('.banner-error, [role=alert]').allTextContents()}`); });

  const final = await page.locator('.history-row:not(.live) .history-text').textContent();
  const log = await page.evaluate(() => window.__fakeBridge!);
  expect(log.invokes.filter((c) => c.command === 'insert_text')).toEqual([
    { command: 'insert_text', args: { text: final, keep_case: [], keep_clipboard: false } },
  ]);
  expect(final?.toLowerCase()).toContain('forward');
  // The streamed round has no whole-take time of the service's own to show.
  expect(await page.locator('.record-timing').textContent()).not.toContain('api');
  expect(log.emits.filter((e) => e.event === 'flow-idle')).toEqual([{ event: 'flow-idle', payload: { ms: expect.any(Number) } }]);
  expect(errors).toEqual([]);
  await page.context().close();
});
