// The onboarding tour of /app under a stand-in host bridge, with no account,
// Chromium's fake microphone playing a spoken recording on a loop and the real
// service transcribing and cleaning on 127.0.0.1: every step, the microphone
// step's help and its going on by itself, what a press and Change do on
// "shortcut", which rounds count for "practice" and "list" (a list only when it
// is one), what Back keeps, that every step can be skipped, and the finish.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test, vi } from 'vitest';
import { launchChromium, outputDir, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { tempDir } from './lib/dictation-harness';
import { deliver, installFakeBridge } from './lib/fake-bridge';
import { axeFindings } from './lib/axe';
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

/** `volumeControl`: the host answers that the desktop has a volume control. */
async function openInHost(serviceUrl = service.url, volumeControl = false): Promise<{ page: Page; errors: string[] }> {
  const context = await chrome.browser.newContext({ viewport: { width: 1280, height: 860 } });
  context.setDefaultTimeout(15_000);
  await context.route('**/config.js', (route) => route.fulfill({
    contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify({ serviceBaseUrl: serviceUrl })};`,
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
  if (volumeControl) {
    await page.addInitScript(() => {
      const bridge = window.__voxlet as unknown as { invoke(command: string, args: Record<string, unknown>): Promise<unknown> };
      const plain = bridge.invoke.bind(bridge);
      bridge.invoke = async (command, args) => {
        const answer = await plain(command, args);
        return command === 'volume_control' ? { available: true, name: 'pavucontrol' } : answer;
      };
    });
  }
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
  const { page, errors } = await openInHost(service.url, true);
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

  // "No" at once, before the step has heard enough to go on by itself: the help and the inputs.
  await button(page, 'No').click();
  expect(await heading(page)).toBe('Test your microphone');
  expect(await page.locator('.tour-tip p').innerText()).toContain('Pick the right microphone in your sound settings');
  expect(await page.locator('.tour-card').innerText()).not.toMatch(/windows/i);
  expect(await page.locator('.tour-mic i').count()).toBe(12);
  expect(await page.locator('.tour-mic i.accent').evaluateAll((bars) => bars.map((b) => [...b.parentElement!.children].indexOf(b)))).toEqual([5, 6]);
  // The bars follow the microphone: some bar rises above its floor of 0.08.
  await page.waitForFunction(() => [...document.querySelectorAll<HTMLElement>('.tour-mic i')]
    .some((b) => Number(/scaleY\(([\d.]+)\)/.exec(b.style.transform)?.[1] ?? 0) > 0.2), null, { timeout: 30_000 });
  // With the help open the speech heard enables the way on, and the step stays.
  await vi.waitFor(async () => expect(await primary(page).isEnabled()).toBe(true), { timeout: 30_000 });
  await expectStep(page, { dashes: 2, heading: 'Test your microphone', back: true, buttons: ['No', 'Skip', 'Heard you — continue'] });
  const devices = page.locator('.tour-tip').getByRole('combobox', { name: 'Microphone' });
  const labels = await devices.locator('option').allInnerTexts();
  expect(labels[0]).toBe('The system default');
  expect(labels.length).toBeGreaterThanOrEqual(2);
  // The desktop's volume control, which the host says is installed, opens from the help.
  await button(page, 'Open the volume control').click();
  await vi.waitFor(async () => expect(await page.evaluate(() => window.__fakeBridge!.invokes.map((i) => i.command)))
    .toEqual(expect.arrayContaining(['volume_control', 'open_volume_control'])));
  // A chosen input is kept and opened in place of the one in use.
  const chosen = await devices.locator('option').nth(1).getAttribute('value');
  await devices.selectOption(chosen!);
  expect(await page.evaluate(() => localStorage.getItem('voxlet.microphone'))).toBe(chosen);
  await page.getByText('Audio devices changed — microphone reconnected.').waitFor({ timeout: 30_000 });
  await picture(page, '2-mic');
  await primary(page).click();

  await expectStep(page, { dashes: 3, heading: 'Try the shortcut', back: true, buttons: ['Change', 'Skip', 'Waiting for the keys…'], texts: ['— it works in every app on this computer.'] });
  expect(await primary(page).isDisabled()).toBe(true);
  await picture(page, '3-shortcut');
  // Change listens for the next chord as the Settings row does.
  await button(page, 'Change').click();
  expect(await page.locator('.tour-card [role="status"]').innerText()).toBe('Press the new shortcut — Esc cancels.');
  await page.keyboard.press('Control+Alt+KeyD');
  await vi.waitFor(async () => expect(await page.locator('.tour-actions button').first().innerText()).toBe('Saving…'));
  expect((await emits(page, 'shortcut-set')).at(-1)).toEqual({ chord: 'Ctrl+Alt+D' });
  expect(await emits(page, 'shortcut-capture')).toEqual([{ active: true }]);
  await deliver(page, 'shortcut', { chord: 'Ctrl+Alt+D' });
  await vi.waitFor(async () => expect(await page.locator('.tour-key').allInnerTexts()).toEqual(['Ctrl', 'Alt', 'D']));
  expect(await page.locator('.tour-card [role="status"]').innerText()).toBe('Saved — the new shortcut works in every app now.');
  expect(await page.locator('.tour-card p .chord').innerText()).toBe('Ctrl + Alt + D');
  await deliver(page, 'shortcut', { chord: 'Ctrl+Shift+Space' });
  await vi.waitFor(async () => expect(await page.locator('.tour-key').allInnerTexts()).toEqual(['Ctrl', 'Shift', 'Space']));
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
  await primary(page).click();

  // The offline recogniser hears English only, and the step says so.
  await expectStep(page, { dashes: 4, heading: 'Your language', back: true, buttons: ['Continue'], texts: [
    'Pinning your language keeps recognition sharp on short phrases.',
    'Heard by the offline recogniser on this computer — English only.',
  ] });
  expect(await page.locator('.tour-card select option').allInnerTexts()).toEqual(['English']);
  await page.locator('.tour-card select').selectOption('en');
  expect(await page.evaluate(() => localStorage.getItem('voxlet.language'))).toBe('en');
  await picture(page, '4-language');
  // A round here writes text, but it does not count for the next step.
  await round(page);
  expect(await emits(page, 'flow-idle')).toHaveLength(2);
  await button(page, 'Continue').click();

  await expectStep(page, { dashes: 5, heading: 'Send your first message', back: true, buttons: ['Skip', 'Hold the keys and speak'], texts: ['answer Sam out loud, release.', 'Sam', 'Are we still on for lunch tomorrow?'] });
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

  await expectStep(page, { dashes: 6, heading: 'Now dictate a list', back: true, buttons: ['Skip', 'Say the list out loud'], texts: ['Say: "number one milk, number two eggs, number three bread"'] });
  expect(await page.locator('.tour-heading em').innerText()).toBe('list');
  expect(await page.locator('.tour-placeholder').innerText()).toBe('Your list appears here…');
  // The recording is one sentence, not a list: the step says what it heard and offers another go.
  await round(page);
  // (The loop may be caught mid-sentence, so the words vary; it is one line either way.)
  const heardText = await page.locator('.tour-reply.heard').innerText();
  expect(heardText.trim().length).toBeGreaterThan(0);
  expect(heardText).not.toContain('\n');
  expect(await page.locator('.tour-card [role="status"]').innerText()).toBe('That came out as one line, not a list. Say "number one" (or "bullet point") before each item.');
  expect(await page.locator('.tour-card .tour-actions button').allInnerTexts()).toEqual(['Skip', 'Try again']);
  await picture(page, '6-list-not-a-list');
  await button(page, 'Try again').click();
  expect(await page.locator('.tour-placeholder').count()).toBe(1);
  expect(await page.locator('.tour-card .tour-actions button').allInnerTexts()).toEqual(['Skip', 'Say the list out loud']);
  expect(await primary(page).isDisabled()).toBe(true);

  // Back keeps practice done and clears the written text.
  await page.locator('.tour-back').click();
  expect(await heading(page)).toBe('Send your first message');
  expect(await primary(page).innerText()).toBe('Well done — continue');
  expect(await page.locator('.tour-reply').count()).toBe(0);
  await primary(page).click();
  expect(await page.locator('.tour-placeholder').count()).toBe(1);
  expect(await primary(page).isDisabled()).toBe(true);
  await button(page, 'Skip').click();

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

  await expectStep(page, { dashes: 8, heading: "You're ready.", back: true, buttons: ['Start dictating'], texts: ['in your browser, your mail, a terminal or a text editor — anywhere you type, speak instead.'] });
  expect(await page.locator('.tour-card').innerText()).not.toMatch(/whatsapp/i);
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
  // Left alone, the microphone step hears the speech, says so and goes on by itself.
  await button(page, "Let's set you up").click();
  await page.waitForFunction(() => document.querySelector('.tour-heading')?.textContent === 'Try the shortcut', null, { timeout: 30_000 });
  await page.locator('.tour-back').click();
  expect(await primary(page).innerText()).toBe('Heard you — continue');
  expect(errors).toEqual([]);
}, 300_000);

test('every step can be skipped, every step after the first goes back, and axe finds nothing on any', async () => {
  const { page, errors } = await openInHost();
  await page.locator('.tour').waitFor();
  // The way on that needs nothing done on each step, and the step's heading.
  const steps: [string, string][] = [
    ['Your voice,\nin writing.', "Let's set you up"],
    ['Test your microphone', 'Skip'],
    ['Try the shortcut', 'Skip'],
    ['Your language', 'Continue'],
    ['Send your first message', 'Skip'],
    ['Now dictate a list', 'Skip'],
    ['You control your data', 'Continue'],
    ["You're ready.", 'Start dictating'],
  ];
  for (const [i, [title, onward]] of steps.entries()) {
    // The microphone step goes on by itself once it hears the looping recording; its help,
    // opened at once, holds it here (and on the way back) while the page is checked.
    if (i === 1) await button(page, 'No').click();
    expect(await heading(page)).toBe(title);
    if (i > 0) {
      await page.locator('.tour-back').click();
      expect(await heading(page)).toBe(steps[i - 1]![0]);
      await button(page, steps[i - 1]![1]).click();
      expect(await heading(page)).toBe(title);
    }
    await settled(page);
    expect(await axeFindings(page, { include: '.tour' })).toEqual([]);
    const next = button(page, onward);
    expect(await next.isEnabled()).toBe(true);
    await next.click();
  }
  expect(await page.locator('.tour').count()).toBe(0);
  expect(await page.evaluate(() => localStorage.getItem('voxlet.onboarded'))).toBe('1');
  expect(errors).toEqual([]);
}, 120_000);

/** A chat clean-up upstream on 127.0.0.1 that shapes every transcript into the same list. */
async function listUpstream(): Promise<{ url: string; close(): Promise<void> }> {
  const server: Server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      res.end(`data: ${JSON.stringify({ choices: [{ delta: { content: '1. Milk\n2. Eggs\n3. Bread' } }] })}\n\ndata: [DONE]\n\n`);
    });
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`,
    close: () => new Promise((ok) => { server.closeAllConnections(); server.close(() => ok()); }),
  };
}

test('the list step takes a round that comes out as a list', async () => {
  const upstream = await listUpstream();
  const listing = await startRealService(`${work.dir}/service-list`, server.url, ['--clean-engine=openai', `--llm-url=${upstream.url}`, '--llm-model=list-test']);
  try {
    const { page, errors } = await openInHost(listing.url);
    await page.locator('.tour').waitFor();
    await button(page, "Let's set you up").click();
    // Without a volume control on the desktop the help offers none.
    await button(page, 'No').click();
    await page.locator('.tour-tip').waitFor();
    expect(await button(page, 'Open the volume control').count()).toBe(0);
    for (const onward of ['Skip', 'Skip', 'Continue', 'Skip']) await button(page, onward).click();
    expect(await heading(page)).toBe('Now dictate a list');
    await round(page);
    expect(await page.locator('.tour-reply.list').innerText()).toBe('1. Milk\n2. Eggs\n3. Bread');
    expect(await page.locator('.tour-reply.heard').count()).toBe(0);
    expect(await primary(page).innerText()).toBe('Continue');
    expect(await primary(page).isEnabled()).toBe(true);
    await picture(page, '6-list');
    await primary(page).click();
    expect(await heading(page)).toBe('You control your data');
    expect(errors).toEqual([]);
  } finally {
    listing.stop();
    await upstream.close();
  }
}, 120_000);
