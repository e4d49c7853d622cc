// The onboarding tour against a real round controller (with in-memory
// collaborators): which presses and rounds count on which step, what Back keeps,
// what entering the practice steps clears, and what finishing writes.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { PREF_KEYS, initPrefs, isOnboarded, type KeyValueStore } from '../../src/engine/prefs';
import { TOUR_STEPS, Tour, type TourStep } from '../../src/engine/tour';
import { setupTour } from '../../src/wiring/tour-setup';
import { flush, makeRig, speech } from '../fakes/round-fakes';

let store: Map<string, string>;

beforeEach(() => {
  store = new Map();
  const kv: KeyValueStore = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => { store.set(k, v); } };
  initPrefs({ store: kv });
});

function rigWithTour() {
  const rig = makeRig();
  const cloud = { finishTour: vi.fn() };
  const { tour, dispose } = setupTour({ controller: rig.controller, cloud });
  const goTo = (step: TourStep) => { while (tour.step.value !== step) tour.next(); };
  return { ...rig, tour, cloud, goTo, dispose };
}

describe('the tour', () => {
  test('walks the eight steps forwards, Back only between "mic" and "consent", and stops at "done"', () => {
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
    r.service.transcripts = ['before the step', 'e ai tudo certo', 'pao leite e ovos', 'again'];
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
    r.goTo('practice');
    r.controller.consolePress();
    await flush();
    r.audio.say(speech(1.2), 20);
    r.controller.release();
    r.tour.replay();
    await r.controller.whenIdle();
    expect(r.tour.step.value).toBe('welcome');
    expect([r.tour.micTip.value, r.tour.keysSeen.value, r.tour.practiceDone.value, r.tour.listDone.value]).toEqual([false, false, false, false]);
    expect(r.tour.open.value).toBe(true);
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
    expect(isOnboarded()).toBe(false);
    r.tour.finish();
    expect(r.tour.open.value).toBe(false);
    expect(store.get(PREF_KEYS.onboarded)).toBe('1');
    expect(r.cloud.finishTour).toHaveBeenCalledTimes(1);
    // Closed, the tour no longer takes presses.
    expect(r.tour.shortcutStepActive()).toBe(false);
  });
});
