// The onboarding tour against a real round controller (with in-memory
// collaborators): which presses and rounds count on which step, what Back keeps,
// what entering the practice steps clears, when the list step takes a round as
// a list, how the microphone step goes on by itself, and what finishing writes.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { PREF_KEYS, Prefs, type KeyValueStore } from '../../src/engine/prefs';
import type { Timers } from '../../src/engine/timers';
import { isList, MIC_HEARD_PAUSE_MS, MIC_SPEECH_FRAMES, TOUR_STEPS, Tour, type TourDeps, type TourStep } from '../../src/engine/tour';
import { setupTour } from '../../src/wiring/tour-setup';
import { flush, makeRig, speech } from '../fakes/round-fakes';

let store: Map<string, string>;
let prefs: Prefs;

beforeEach(() => {
  store = new Map();
  const kv: KeyValueStore = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => { store.set(k, v); } };
  prefs = new Prefs({ store: kv });
});

function rigWithTour() {
  const rig = makeRig();
  const cloud = { finishTour: vi.fn() };
  const { tour, dispose } = setupTour({ controller: rig.controller, cloud, prefs });
  const goTo = (step: TourStep) => { while (tour.step.value !== step) tour.next(); };
  return { ...rig, tour, cloud, goTo, dispose };
}

describe('the tour', () => {
  test('walks the eight steps forwards and stops at "done", from where Back goes to "consent"', () => {
    const r = rigWithTour();
    r.tour.show();
    const seen: string[] = [r.tour.step.value];
    for (let i = 0; i < 10; i++) { r.tour.next(); seen.push(r.tour.step.value); }
    expect([...new Set(seen)]).toEqual([...TOUR_STEPS]);
    expect(r.tour.step.value).toBe('done');
    r.tour.back();
    expect(r.tour.step.value).toBe('consent');
  });

  test('on "shortcut" a press lights the keys, lets the pill go and starts no round; elsewhere it records', async () => {
    const r = rigWithTour();
    r.tour.show();
    r.goTo('shortcut');
    r.controller.pttPress('Text Editor');
    await flush();
    r.controller.release();
    expect(r.tour.keysSeen.value).toBe(true);
    expect(r.host.flowIdles()).toEqual([null]);
    expect(r.controller.state.value).toBe('idle');
    expect(r.audio.micCalls).toBe(0);

    r.tour.next();
    r.controller.pttPress('Text Editor');
    await flush();
    expect(r.controller.state.value).toBe('recording');
    r.audio.say(speech(1));
    r.controller.release();
    await r.controller.whenIdle();
    expect(r.host.inserted).toHaveLength(1);
  });

  test('a round counts only on its own step; entering "practice" or "list" clears the texts; Back keeps the flags', async () => {
    const r = rigWithTour();
    r.service.transcripts = ['before the step', 'sure see you then', 'number one milk number two eggs', 'again'];
    r.service.cleanWith = (t) => [t.startsWith('number') ? '1. Milk\n2. Eggs' : `${t[0]!.toUpperCase()}${t.slice(1)}.`];
    r.tour.show();
    r.goTo('language');
    await r.dictate();
    expect(r.controller.writtenText.value).not.toBe('');
    r.tour.next();
    expect(r.tour.step.value).toBe('practice');
    expect([r.controller.writtenText.value, r.controller.heard.value]).toEqual(['', '']);
    expect(r.tour.practiceDone.value).toBe(false);

    await r.dictate();
    expect(r.tour.practiceDone.value).toBe(true);
    expect(r.tour.listDone.value).toBe(false);
    r.tour.next();
    expect(r.controller.writtenText.value).toBe('');
    await r.dictate();
    expect(r.tour.listDone.value).toBe(true);

    r.tour.back();
    expect(r.tour.step.value).toBe('practice');
    expect(r.tour.practiceDone.value).toBe(true);
    expect(r.tour.listDone.value).toBe(true);
    expect(r.controller.writtenText.value).toBe('');
  });

  test('on "list" a round that is no list says what was heard; Try again clears it, and a list then counts', async () => {
    const r = rigWithTour();
    r.service.transcripts = ['milk eggs and bread', 'number one milk number two eggs'];
    r.service.cleanWith = (t) => [t.startsWith('number') ? '1. Milk\n2. Eggs' : 'Milk eggs and bread.'];
    r.tour.show();
    r.goTo('list');
    await r.dictate();
    expect([r.tour.listDone.value, r.tour.listHeard.value]).toEqual([false, 'Milk eggs and bread.']);
    r.tour.tryListAgain();
    expect([r.tour.listHeard.value, r.controller.writtenText.value]).toEqual([null, '']);
    await r.dictate();
    expect([r.tour.listDone.value, r.tour.listHeard.value]).toEqual([true, null]);
  });

  test.each([
    ['1. Milk\n2. Eggs\n3. Bread', true],
    ['- milk\n- eggs', true],
    ['Shopping:\n• milk\n• eggs', true],
    ['1) milk\n2) eggs', true],
    ['1. Milk', false],
    ['Milk, eggs and bread.', false],
    ['So the list and on that.', false],
    ['2027. A year.\nAnother line.', false],
    ['', false],
  ])('isList(%j) is %s', (text, expected) => {
    expect(isList(text)).toBe(expected);
  });

  test('a round that fails writes nothing and counts for nothing; Skip moves on without the flag', async () => {
    const r = rigWithTour();
    r.tour.show();
    r.goTo('practice');
    await r.dictate(0.2); // too short: no speech captured
    expect(r.tour.practiceDone.value).toBe(false);
    r.tour.next();
    expect(r.tour.step.value).toBe('list');
    expect(r.tour.practiceDone.value).toBe(false);
  });

  test('Replay mid-round starts over with every flag cleared, and the round finishing then counts for nothing', async () => {
    const r = rigWithTour();
    r.tour.show();
    r.goTo('shortcut');
    r.tour.seeKeys();
    r.tour.showMicTip();
    r.tour.tryListAgain();
    r.goTo('practice');
    r.controller.consolePress();
    await flush();
    r.audio.say(speech(1.2), 20);
    r.controller.release();
    r.tour.replay();
    await r.controller.whenIdle();
    expect(r.tour.step.value).toBe('welcome');
    expect([r.tour.micTip.value, r.tour.micHeard.value, r.tour.keysSeen.value, r.tour.practiceDone.value, r.tour.listDone.value, r.tour.listHeard.value])
      .toEqual([false, false, false, false, false, null]);
    expect(r.tour.open.value).toBe(true);
  });

  describe('the microphone step', () => {
    /** Timers the test runs by hand. */
    function manualTimers() {
      const due: { run: () => void; ms: number }[] = [];
      const timers: Timers = { set: (run, ms) => { const t = { run, ms }; due.push(t); return t; }, clear: (t) => { due.splice(due.indexOf(t as never), 1); } };
      return { timers, due, runAll: () => { for (const t of due.splice(0)) t.run(); } };
    }
    function micTour(extra: Partial<TourDeps> = {}) {
      const clock = manualTimers();
      const tour = new Tour({ showWindow() {}, clearRoundTexts() {}, markOnboarded() {}, recordFinish() {}, timers: clock.timers, ...extra });
      tour.show();
      tour.next();
      return { tour, ...clock };
    }
    const speak = (tour: Tour, frames: number) => { for (let i = 0; i < frames; i++) tour.heardVoice(); };

    test('goes on by itself after enough speech, once; less speech, or speech on another step, moves nothing', () => {
      const { tour, due, runAll } = micTour();
      speak(tour, MIC_SPEECH_FRAMES - 1);
      expect([tour.micHeard.value, due.length]).toEqual([false, 0]);
      speak(tour, 1);
      expect(tour.micHeard.value).toBe(true);
      expect(due.map((t) => t.ms)).toEqual([MIC_HEARD_PAUSE_MS]);
      runAll();
      expect(tour.step.value).toBe('shortcut');
      // Back on the step it stays, with its way on enabled.
      tour.back();
      speak(tour, MIC_SPEECH_FRAMES * 2);
      expect([tour.step.value, due.length]).toEqual(['mic', 0]);
      tour.next();
      speak(tour, MIC_SPEECH_FRAMES * 2);
      expect(tour.step.value).toBe('shortcut');
    });

    test.each([
      ['Back', (tour: Tour) => tour.back(), 'welcome'],
      ['Skip', (tour: Tour) => tour.next(), 'shortcut'],
      ['No', (tour: Tour) => tour.showMicTip(), 'mic'],
    ])('%s during the pause wins over the advance', (_name, act, step) => {
      const { tour, due } = micTour();
      speak(tour, MIC_SPEECH_FRAMES);
      act(tour);
      expect([tour.step.value, due.length]).toEqual([step, 0]);
    });

    test('with the help open, speech enables the way on but moves nothing', () => {
      const { tour, due } = micTour();
      tour.showMicTip();
      speak(tour, MIC_SPEECH_FRAMES);
      expect([tour.micHeard.value, tour.step.value, due.length]).toEqual([true, 'mic', 0]);
    });

    test('"No" shows the help with the inputs to choose from; a choice goes to the page', async () => {
      const chosen: string[] = [];
      const { tour } = micTour({
        listMicrophones: async () => [{ id: 'usb', label: 'USB headset' }],
        chooseMicrophone: (id) => { chosen.push(id); },
      });
      tour.showMicTip();
      await vi.waitFor(() => expect(tour.microphones.value).toEqual([{ id: 'usb', label: 'USB headset' }]));
      expect(tour.micTip.value).toBe(true);
      tour.chooseMicrophone('usb');
      expect(chosen).toEqual(['usb']);
    });
  });

  test('only an opening brings the window forward; asking again leaves the step and the window alone', () => {
    const showWindow = vi.fn();
    const tour = new Tour({ showWindow, clearRoundTexts: () => {}, markOnboarded: () => {}, recordFinish: () => {} });
    tour.show();
    tour.next();
    tour.show();
    expect([showWindow.mock.calls.length, tour.step.value]).toEqual([1, 'mic']);
    tour.replay();
    expect([showWindow.mock.calls.length, tour.step.value]).toEqual([2, 'welcome']);
  });

  test('"Start dictating" closes the tour, stores the preference and records the finish once', () => {
    const r = rigWithTour();
    r.tour.show();
    r.goTo('done');
    expect(prefs.isOnboarded()).toBe(false);
    r.tour.finish();
    expect(r.tour.open.value).toBe(false);
    expect(store.get(PREF_KEYS.onboarded)).toBe('1');
    expect(r.cloud.finishTour).toHaveBeenCalledTimes(1);
    // Closed, the tour no longer takes presses.
    expect(r.tour.shortcutStepActive()).toBe(false);
  });
});
