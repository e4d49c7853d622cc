// The onboarding tour of /app under a stand-in host bridge, with no account,
// Chromium's fake microphone playing a spoken recording on a loop and the real
// service transcribing and cleaning on 127.0.0.1: every step, what a press does
// on "shortcut", which rounds count for "practice" and "list", what Back keeps,
// and the finish.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test, vi } from 'vitest';
import { launchChromium, outputDir, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { tempDir } from './lib/dictation-harness';
import { deliver, installFakeBridge } from './lib/fake-bridge';
import { settled, trackAudioClock, waitAudioSeconds } from './lib/page-waits';
import { startRealService, type RealService } from './lib/real-service';

const RECORDING = '/usr/share/pocketsphinx/test/data/goforward.raw';
const work = tempDir('voxlet-tour-');
let server: StaticServer;
let service: RealService;
let chrome: ChromiumHandle;

beforeAll(async () => {
  mkdirSync(outputDir, { recursive: true });
  // "Go forward ten meters", at the capture rate, with a pause after it; the fake device loops it.
  const speech = join(work.dir, 'speech.wav');
  execFileSync('sox', ['-t', 'raw', '-r', '16000', '-e', 'signed', '-b', '16', '-c', '1', RECORDING, '-r', '48000', speech, 'pad', '0.3', '0.7'], { timeout: 30_000 });
  server = await serveDist();
  service = await startRealService(`${work.dir}/service`, server.url);
  chrome = await launchChromium([
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${speech}`, '--autoplay-policy=no-user-gesture-required',
  ]);
}, 120_000);
afterAll(async () => {
  await chrome?.close();
  await server?.close();
  service?.stop();
  work.remove();
});

async function openInHost(): Promise<{ page: Page; errors: string[] }> {
  const context = await chrome.browser.newContext({ viewport: { width: 1280, height: 860 } });
  context.setDefaultTimeout(15_000);
  await context.route('**/config.js', (route) => route.fulfill({
    contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify({ serviceBaseUrl: service.url })};`,
  }));
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await installFakeBridge(page, { firstRun: true });
  // The console window's operations, recorded with the commands.
  await page.addInitScript(() => {
    const log = window.__fakeBridge!;
    const op = (name: string) => async () => { log.invokes.push({ command: `window.${name}`, args: {} }); return null; };
    (window.__voxlet as unknown as { window: unknown }).window = { show: op('show'), setFocus: op('setFocus'), hide: op('hide') };
  });
  await trackAudioClock(page);
  await page.goto(`${server.url}/app/`);
  return { page, errors };
}

const heading = (page: Page) => page.locator('.tour-heading').innerText();
const primary = (page: Page) => page.locator('.tour-primary');
const button = (page: Page, name: string) => page.locator('.tour-card').getByRole('button', { name, exact: true });
const historyRows = (page: Page) => page.locator('.history-row:not(.live)').count();
const emits = (page: Page, event: string) => page.evaluate((e) => window.__fakeBridge!.emits.filter((x) => x.event === e).map((x) => x.payload), event);

async function picture(page: Page, name: string): Promise<void> {
  await settled(page);
  await page.screenshot({ path: join(outputDir, `tour-${name}.png`) });
}

/** A real round through the chord: press, three seconds of the looping recording, release, and its end. */
async function round(page: Page): Promise<void> {
  const before = await historyRows(page);
  await deliver(page, 'ptt-press', 'Chat');
  await page.waitForFunction(() => document.querySelector('.record-status')?.textContent === 'Listening — release to transcribe', null, { timeout: 30_000 });
  await waitAudioSeconds(page, 3);
  await deliver(page, 'ptt-release');
  await page.waitForFunction((n) => document.querySelectorAll('.history-row:not(.live)').length > n
    && document.querySelector('.record-status')?.textContent === 'Hold to talk', before, { timeout: 60_000 });
}

async function expectStep(page: Page, step: { dashes: number; heading: string; texts?: string[]; buttons: string[]; back: boolean }): Promise<void> {
  expect(await heading(page)).toBe(step.heading);
  expect(await page.locator('.tour-dashes li.on').count()).toBe(step.dashes);
  expect(await page.locator('.tour-dashes li').count()).toBe(8);
  const card = await page.locator('.tour-card').innerText();
  for (const text of step.texts ?? []) expect(card).toContain(text);
  expect(await page.locator('.tour-back').count()).toBe(step.back ? 1 : 0);
  const labels = await page.locator('.tour-card .tour-actions button').allInnerTexts();
  expect(labels).toEqual(step.buttons);
}

test('the tour opens at first start without an account and walks its eight steps', async () => {
  const { page, errors } = await openInHost();
  await page.locator('.tour').waitFor();
  const invoked = await page.evaluate(() => window.__fakeBridge!.invokes.map((i) => i.command));
  expect(invoked).toEqual(expect.arrayContaining(['window.show', 'window.setFocus']));
  // It covers the page below the title bar.
  expect(await page.locator('.tour').evaluate((el) => el.getBoundingClientRect().top)).toBe(36);

  await expectStep(page, {
    dashes: 1, heading: 'Your voice,\nin writing.', back: false, buttons: ["Let's set you up"],
    texts: ["Two minutes of setup and you'll be dictating into any app on this computer — cleaned, punctuated, finished."],
  });
  expect(await page.locator('.tour-card .product-pill').count()).toBe(1);
  await picture(page, '1-welcome');
  await button(page, "Let's set you up").click();

  await expectStep(page, { dashes: 2, heading: 'Test your microphone', back: true, buttons: ['No', 'Yes, they dance'], texts: ['Say something out loud — anything. Do the bars dance?'] });
  expect(await page.locator('.tour-mic i').count()).toBe(12);
  expect(await page.locator('.tour-mic i.accent').evaluateAll((bars) => bars.map((b) => [...b.parentElement!.children].indexOf(b)))).toEqual([5, 6]);
  // The bars follow the microphone: some bar rises above its floor of 0.08.
  await page.waitForFunction(() => [...document.querySelectorAll<HTMLElement>('.tour-mic i')]
    .some((b) => Number(/scaleY\(([\d.]+)\)/.exec(b.style.transform)?.[1] ?? 0) > 0.2), null, { timeout: 30_000 });
  expect(await page.locator('.tour-tip').count()).toBe(0);
  await button(page, 'No').click();
  expect(await page.locator('.tour-tip').innerText()).toContain('Pick the right microphone in your sound settings');
  await picture(page, '2-mic');
  await button(page, 'Yes, they dance').click();

  await expectStep(page, { dashes: 3, heading: 'Try the shortcut', back: true, buttons: ['Waiting for the keys…'], texts: ['— it works in every app on this computer.'] });
  expect(await primary(page).isDisabled()).toBe(true);
  await picture(page, '3-shortcut');
  // A press only lights the keys and lets the pill go; the release does nothing.
  await deliver(page, 'ptt-press', 'Chat');
  await page.locator('.tour-keys.lit').waitFor();
  await deliver(page, 'ptt-release');
  expect(await emits(page, 'flow-idle')).toEqual([null]);
  expect(await page.locator('.record-status').textContent()).toBe('Hold to talk');
  expect(await primary(page).innerText()).toBe('It lit up — continue');
  // The keys move down into their lit place over a short transition: read them once it has ended.
  await settled(page);
  expect(await page.locator('.tour-key').first().evaluate((k) => getComputedStyle(k).transform)).toBe('matrix(1, 0, 0, 1, 0, 1)');
  await picture(page, '3-shortcut-lit');
  // The step shows the chord in use: a chord changed in Settings lights its own keys.
  expect(await page.locator('.tour-key').allInnerTexts()).toEqual(['Ctrl', 'Shift', 'Space']);
  await deliver(page, 'shortcut', { chord: 'Ctrl+Alt+D' });
  await vi.waitFor(async () => expect(await page.locator('.tour-key').allInnerTexts()).toEqual(['Ctrl', 'Alt', 'D']));
  expect(await page.locator('.tour-card p .chord').innerText()).toBe('Ctrl + Alt + D');
  await deliver(page, 'shortcut', { chord: 'Ctrl+Shift+Space' });
  await primary(page).click();

  await expectStep(page, { dashes: 4, heading: 'Your language', back: true, buttons: ['Continue'], texts: ['Pinning your language keeps recognition sharp on short phrases.'] });
  await page.locator('.tour-card select').selectOption('en');
  expect(await page.evaluate(() => localStorage.getItem('voxlet.language'))).toBe('en');
  await picture(page, '4-language');
  // A round here writes text, but it does not count for the next step.
  await round(page);
  expect(await emits(page, 'flow-idle')).toHaveLength(2);
  await button(page, 'Continue').click();

  await expectStep(page, { dashes: 5, heading: 'Send your first message', back: true, buttons: ['Skip', 'Hold the keys and speak'], texts: ['answer Ana out loud, release.', 'Ana', 'E aí, tudo pronto para amanhã?'] });
  expect(await primary(page).isDisabled()).toBe(true);
  expect(await page.locator('.tour-reply').count()).toBe(0);
  expect(await page.locator('.heard-text').count()).toBe(0);
  await round(page);
  expect(await primary(page).innerText()).toBe('Well done — continue');
  expect(await primary(page).isEnabled()).toBe(true);
  const written = await page.locator('.tour-reply').innerText();
  expect(written.length).toBeGreaterThan(0);
  await picture(page, '5-practice');
  await primary(page).click();

  await expectStep(page, { dashes: 6, heading: 'Now dictate a list', back: true, buttons: ['Skip', 'Say the list out loud'], texts: ['Say: "cria uma lista de compras: pão, leite e ovos"'] });
  expect(await page.locator('.tour-heading em').innerText()).toBe('list');
  expect(await page.locator('.tour-placeholder').innerText()).toBe('Your whispered list appears here…');
  await round(page);
  expect(await page.locator('.tour-reply.list').count()).toBe(1);
  expect(await primary(page).innerText()).toBe('Continue');
  await picture(page, '6-list');

  // Back keeps practice done and clears the written text.
  await page.locator('.tour-back').click();
  expect(await heading(page)).toBe('Send your first message');
  expect(await primary(page).innerText()).toBe('Well done — continue');
  expect(await page.locator('.tour-reply').count()).toBe(0);
  await primary(page).click();
  expect(await page.locator('.tour-placeholder').count()).toBe(1);
  expect(await primary(page).isEnabled()).toBe(true);
  await primary(page).click();

  // Without an account the service on this machine keeps the history, so that box is fixed on;
  // the two opt-ins start off, and the note says what this service really does.
  await expectStep(page, { dashes: 7, heading: 'You control your data', back: true, buttons: ['Continue'], texts: [
    'Help improve Voxlet — transcripts and corrections may be used to improve recognition. Off unless you turn it on.',
    'Store my dictation content — the Voxlet service keeps transcripts, texts and recordings for your History and Extract audio.',
    'Contribute my recordings — recordings kept to check accuracy, even with content storage off. Off unless you turn it on.',
    'Your dictations stay on this computer, in a file only your user can read. Nothing leaves this machine. Change any of this in Settings → Data & privacy.',
  ] });
  expect(await page.locator('.tour-card').innerText()).not.toMatch(/encrypt/i);
  const consentBoxes = page.locator('.consent input');
  expect(await consentBoxes.evaluateAll((inputs) => inputs.map((i) => [(i as HTMLInputElement).checked, (i as HTMLInputElement).disabled])))
    .toEqual([[false, false], [true, true], [false, false]]);
  await picture(page, '7-consent');
  await button(page, 'Continue').click();

  await expectStep(page, { dashes: 8, heading: "You're ready.", back: false, buttons: ['Start dictating'], texts: ['in WhatsApp, your email, your notes — anywhere you type, speak instead.'] });
  expect(await page.locator('.tour-card .chord .kbd').allInnerTexts()).toEqual(['Ctrl', 'Shift', 'Space']);
  await picture(page, '8-done');
  await button(page, 'Start dictating').click();
  expect(await page.locator('.tour').count()).toBe(0);
  expect(await page.evaluate(() => localStorage.getItem('voxlet.onboarded'))).toBe('1');

  // Finished here, the tour stays closed at the next start; Replay brings it back at its first step.
  await page.reload();
  // Without an account the page decides at start-up, in the task that renders the sidebar.
  await page.locator('.sidebar').waitFor();
  expect(await page.locator('.tour').count()).toBe(0);
  await page.locator('.sidebar').getByRole('button', { name: 'Settings', exact: true }).click();
  await page.getByRole('button', { name: 'Replay' }).click();
  expect(await heading(page)).toBe('Your voice,\nin writing.');
  expect(errors).toEqual([]);
}, 300_000);
