import { expect, test } from 'vitest';
import { barHeight, PillModel, pillText } from '../../pages/overlay/pill';
import { pillWords } from '../../pages/overlay/words';
import { applyHostStatus, hostStatus } from '../../src/engine/host-status';

test('bars rise by half the gap and fall by a quarter, 4 + 30 × v pixels', () => {
  const m = new PillModel();
  m.handle('mic-spectrum', [1, 0.5, ...new Array(10).fill(0)]);
  expect(m.step().slice(0, 3)).toEqual([19, 11.5, 4]);
  expect(m.step().slice(0, 2)).toEqual([26.5, 15.25]);
  m.handle('mic-spectrum', new Array(12).fill(0));
  expect(m.step()[0]).toBeCloseTo(4 + 30 * 0.75 * 0.75);
  expect(barHeight(15.25)).toBe('15.3px');
});

test('a short spectrum leaves the missing bands at rest; a non-array is ignored', () => {
  const m = new PillModel();
  m.handle('mic-spectrum', [1]);
  m.handle('mic-spectrum', { 0: 0 });
  m.handle('mic-spectrum', 'loud');
  const h = m.step();
  expect(h[0]).toBe(19);
  expect(h.slice(1)).toEqual(new Array(11).fill(4));
});

test('returning to listening restarts the bars from zero toward the last spectrum', () => {
  const m = new PillModel();
  m.handle('mic-spectrum', new Array(12).fill(1));
  m.step(); m.step();
  m.handle('ptt-release', null);
  m.handle('mic-spectrum', new Array(12).fill(0.5));
  m.handle('flow-idle', { ms: 900 });
  expect(m.state.value).toBe('listening');
  expect(m.step()[0]).toBe(4 + 30 * 0.25);
  m.handle('ptt-press', 'Editor');
  expect(m.step()[0]).toBe(4);
});

test('a paste that did not arrive shows the copied message until the next press', () => {
  const m = new PillModel();
  m.handle('ptt-release', null);
  m.handle('flow-idle', { ms: 700 });
  m.handle('paste-copied', 'Hello there.');
  expect(m.state.value).toBe('copied');
  m.handle('mic-spectrum', new Array(12).fill(1));
  expect(m.state.value).toBe('copied');
  m.handle('ptt-press', 'Editor');
  expect(m.state.value).toBe('listening');
});

test.each<[string, string, unknown, string, 'ok' | 'warn']>([
  ['an applied edit', 'edit-applied', 'make that uppercase', '✓ Make that uppercase', 'ok'],
  ['the service not running', 'pill-message', { kind: 'service-down', detail: 'The Voxlet service is not running at http://127.0.0.1:8787.' },
    'The Voxlet service is not running at http://127.0.0.1:8787.', 'warn'],
  ['nothing heard', 'pill-message', { kind: 'nothing-heard' }, 'Nothing heard — hold the keys while you talk', 'warn'],
  ['a clean-up failure', 'pill-message', { kind: 'cleanup-failed' }, 'Clean-up failed — raw text inserted', 'warn'],
  ['the banner\'s words when the round sends them', 'pill-message', { kind: 'nothing-heard', detail: 'No speech captured — keep holding while you talk.' },
    'No speech captured — keep holding while you talk.', 'warn'],
])('%s is said in words until the next press', (_name, event, payload, text, tone) => {
  const m = new PillModel(pillWords);
  m.handle('flow-idle', null);
  m.handle(event, payload);
  expect(m.state.value).toBe('message');
  expect(m.says.value).toEqual({ text, tone });
  m.handle('ptt-press', 'Editor');
  expect(m.state.value).toBe('listening');
});

test('under voxlet --toggle the pill asks to keep talking, not to hold the keys', () => {
  applyHostStatus({ tray: true, service: 'running', serviceAddress: 'http://127.0.0.1:8787', toggle: true });
  try {
    const m = new PillModel(pillWords);
    m.handle('flow-idle', null);
    m.handle('pill-message', { kind: 'nothing-heard' });
    expect(m.says.value).toEqual({ text: 'Nothing heard — keep talking until you stop the recording', tone: 'warn' });
  } finally {
    hostStatus.value = null;
  }
});

test('a stray pill-message payload changes nothing', () => {
  const m = new PillModel(pillWords);
  m.handle('pill-message', 'Load failed');
  m.handle('pill-message', null);
  expect(m.state.value).toBe('listening');
});

test('the words heard show while listening only, and every new round starts without them', () => {
  const m = new PillModel();
  m.handle('mic-words', ' go forward ');
  expect(m.words.value).toBe('go forward');
  m.handle('mic-words', 42);
  expect(m.words.value).toBe('go forward');
  m.handle('ptt-release', null);
  m.handle('mic-words', 'go forward ten');
  expect(m.words.value).toBe('go forward');
  for (const [event, payload] of [['flow-idle', { ms: 5 }], ['ptt-press', 'Editor'], ['overlay-listening', null]] as const) {
    m.handle('mic-words', 'go');
    m.handle(event, payload);
    expect(m.words.value).toBe('');
  }
});

test.each<[string, [string, unknown][], string, ReturnType<typeof pillText>]>([
  ['the meter says nothing', [['ptt-press', '']], '', { text: '', tone: '' }],
  ['the words heard over the meter', [['ptt-press', ''], ['mic-words', ' go forward ']], '', { text: 'go forward', tone: 'words' }],
  ['working says nothing, the words gone', [['ptt-press', ''], ['mic-words', 'go'], ['ptt-release', null]], '', { text: '', tone: '' }],
  ['a warning', [['pill-message', { kind: 'nothing-heard' }]], '', { text: 'nothing-heard', tone: 'warn' }],
  ['an edit confirmed', [['edit-applied', 'make it shorter']], '', { text: 'edited', tone: 'ok' }],
  ['the copied notice', [['paste-copied', 'text']], '', { text: 'Copied', tone: 'ok' }],
  ['the saved word', [['flow-idle', { saved: 'Dashwood' }]], '', { text: '✓ Dashwood', tone: 'ok' }],
  ['the missing service over all of it', [['pill-message', { kind: 'microphone' }]], 'No service', { text: 'No service', tone: 'warn' }],
])('what the pill says in words, for a shell that draws it: %s', (_name, events, note, expected) => {
  const m = new PillModel();
  for (const [event, payload] of events) m.handle(event, payload);
  expect(pillText(m, note, 'Copied')).toEqual(expected);
});
