// The Settings row's change of the push-to-talk chord: keys become the host's
// spelling of a chord, keys that cannot make one are refused while the row
// keeps listening, and the host's answer sets the chord in use.
import { beforeEach, describe, expect, test } from 'vitest';
import { applyHostStatus, hostStatus } from '../../src/engine/host-status';
import { captureChord, DEFAULT_SHORTCUT, desktopShortcut, shortcut, ShortcutChange, shortcutKeys, shortcutTaken, shownChords, type ChordKey } from '../../src/engine/shortcut';
import { shortcutTexts } from '../../src/texts/settings';

const press = (code: string, mods = ''): ChordKey => ({
  code, ctrlKey: mods.includes('c'), altKey: mods.includes('a'), shiftKey: mods.includes('s'), metaKey: mods.includes('m'),
});

beforeEach(() => { shortcut.value = DEFAULT_SHORTCUT; });

describe('a keydown while the row listens', () => {
  test.each<[string, ChordKey, ReturnType<typeof captureChord>]>([
    ['Ctrl+Alt+D', press('KeyD', 'ca'), { chord: 'Ctrl+Alt+D' }],
    ['Super+F9', press('F9', 'm'), { chord: 'Super+F9' }],
    ['all four modifiers, in the host order', press('Digit7', 'msac'), { chord: 'Ctrl+Alt+Shift+Super+7' }],
    ['Ctrl+Shift+Space', press('Space', 'cs'), { chord: 'Ctrl+Shift+Space' }],
    ['an arrow by its host name', press('ArrowLeft', 'a'), { chord: 'Alt+Left' }],
    ['the keypad Enter as Enter', press('NumpadEnter', 'c'), { chord: 'Ctrl+Enter' }],
    ['the held Ctrl on its own: still listening', press('ControlLeft', 'c'), null],
    ['the Alt of Ctrl+Alt: still listening', press('AltRight', 'ca'), null],
    ['a bare key', press('KeyD'), { refused: 'bare' }],
    ['a bare function key', press('F9'), { refused: 'bare' }],
    ['Shift and a key', press('KeyD', 's'), { refused: 'shiftOnly' }],
    ['a key no chord can use', press('Semicolon', 'c'), { refused: 'key' }],
    ['F25', press('F25', 'c'), { refused: 'key' }],
    ['Escape', press('Escape'), { cancel: true }],
    ['Escape with Ctrl', press('Escape', 'c'), { cancel: true }],
  ])('%s', (_name, key, expected) => {
    expect(captureChord(key)).toEqual(expected);
  });
});

function change() {
  const sent: string[] = [];
  const captures: boolean[] = [];
  const model = new ShortcutChange({ send: (chord) => sent.push(chord), capture: (active) => captures.push(active) });
  return { model, sent, captures };
}

describe('the Shortcut row', () => {
  test('listens, refuses a bare key and Shift-only with their texts, then sends the chord and takes the answer', () => {
    const { model, sent, captures } = change();
    expect(model.key(press('KeyD', 'ca'))).toBe(false);
    model.start();
    expect(model.state.value).toBe('listening');
    expect(captures).toEqual([true]);

    expect(model.key(press('KeyX'))).toBe(true);
    expect(model.message.value).toEqual({ text: shortcutTexts.refused.bare, error: true });
    model.key(press('KeyX', 's'));
    expect(model.message.value).toEqual({ text: shortcutTexts.refused.shiftOnly, error: true });
    expect(model.state.value).toBe('listening');
    expect(sent).toEqual([]);

    model.key(press('ControlLeft', 'c'));
    model.key(press('KeyD', 'ca'));
    expect(sent).toEqual(['Ctrl+Alt+D']);
    expect(model.state.value).toBe('saving');
    expect(model.message.value).toBeNull();
    // Keys while the host decides are the page's again.
    expect(model.key(press('KeyE', 'ca'))).toBe(false);

    model.answer({ chord: 'Ctrl+Alt+D' });
    expect(model.state.value).toBe('idle');
    expect(shortcut.value).toBe('Ctrl+Alt+D');
    expect(model.message.value).toEqual({ text: shortcutTexts.changed, error: false });
    expect(captures).toEqual([true]);
  });

  test('a refusal from the host keeps the old chord and shows the reason', () => {
    const { model } = change();
    model.start();
    model.key(press('KeyD', 'ca'));
    model.answer({ chord: 'Ctrl+Shift+Space', error: 'That shortcut is taken by another program' });
    expect(shortcut.value).toBe('Ctrl+Shift+Space');
    expect(model.state.value).toBe('idle');
    expect(model.message.value).toEqual({ text: 'That shortcut is taken by another program', error: true });
  });

  test('Escape and Cancel stop listening and tell the host; the current chord pressed meanwhile just ends it', () => {
    const { model, sent, captures } = change();
    model.start();
    model.key(press('Escape'));
    expect(model.state.value).toBe('idle');
    model.start();
    model.cancel();
    expect(captures).toEqual([true, false, true, false]);
    // The host's own grab answers a press of the chord in use with that chord.
    model.start();
    model.answer({ chord: 'Ctrl+Shift+Space' });
    expect(model.state.value).toBe('idle');
    expect(model.message.value).toBeNull();
    expect(sent).toEqual([]);
  });

  test.each<[string, unknown]>([
    ['no payload', null],
    ['a chord that is not one', { chord: 'Hyper+D' }],
    ['a bare key', { chord: 'D' }],
    ['a number', { chord: 5 }],
  ])('an answer with %s leaves the chord in use alone', (_name, payload) => {
    const { model } = change();
    model.answer(payload);
    expect(shortcut.value).toBe(DEFAULT_SHORTCUT);
  });
});

describe('the chord in use', () => {
  test('comes with the host status and splits into key caps', () => {
    applyHostStatus({ tray: true, service: 'running', serviceAddress: 'http://127.0.0.1:8787', shortcut: 'Alt+Shift+F12' });
    expect(shortcutKeys(shortcut.value)).toEqual(['Alt', 'Shift', 'F12']);
    // A host that says nothing of it leaves the chord as it is.
    applyHostStatus({ tray: true, service: 'running', serviceAddress: 'http://127.0.0.1:8787' });
    expect(shortcut.value).toBe('Alt+Shift+F12');
    expect(shortcutKeys(DEFAULT_SHORTCUT)).toEqual(['Ctrl', 'Shift', 'Space']);
  });
});

describe('a key the desktop owns', () => {
  const base = { tray: true, service: 'running', serviceAddress: 'http://127.0.0.1:8787', shortcut: 'Ctrl+Shift+Space' };
  test.each<[string, unknown, string | null, string[][] | null]>([
    ['the key the user gave it in the desktop\'s settings', 'Ctrl+Alt+K', 'Ctrl+Alt+K', [['Ctrl', 'Alt', 'K']]],
    ['in the desktop\'s own words', 'Meta+Shift+F5', 'Meta+Shift+F5', [['Meta', 'Shift', 'F5']]],
    ['two keys for one shortcut', 'Ctrl+Alt+K, Meta+K', 'Ctrl+Alt+K, Meta+K', [['Ctrl', 'Alt', 'K'], ['Meta', 'K']]],
    ['the plus key', 'Ctrl++', 'Ctrl++', [['Ctrl', '+']]],
    ['a desktop that does not say', '', '', null],
    ['a host where the chord is the key', undefined, null, [['Ctrl', 'Shift', 'Space']]],
    ['a malformed report', 12, null, [['Ctrl', 'Shift', 'Space']]],
  ])('%s', (_name, keys, stored, shown) => {
    applyHostStatus({ ...base, desktopShortcut: keys });
    expect(desktopShortcut.value).toBe(stored);
    expect(shownChords.value).toEqual(shown);
  });

  test('outlives the answer to a change, which names only the chord', () => {
    applyHostStatus({ ...base, desktopShortcut: 'Ctrl+Alt+K' });
    const { model } = change();
    model.start();
    model.key(press('KeyJ', 'ca'));
    model.answer({ chord: 'Ctrl+Shift+Space', error: 'That shortcut could not be set up' });
    expect(shownChords.value).toEqual([['Ctrl', 'Alt', 'K']]);
    applyHostStatus(base);
  });
});

describe('a chord taken at start', () => {
  test('the host says so with its status until a chord is held, and the row asks with the chord\'s name', () => {
    applyHostStatus({ tray: true, service: 'running', serviceAddress: 'http://127.0.0.1:8787', shortcut: 'Ctrl+Shift+Space', shortcutTaken: true });
    expect(shortcutTaken.value).toBe(true);
    const { model, sent, captures } = change();
    model.ask(shortcutTexts.taken(shortcut.value));
    expect(model.state.value).toBe('listening');
    expect(captures).toEqual([true]);
    expect(model.message.value).toEqual({ text: 'Ctrl+Shift+Space is taken by another program — press the shortcut you want to use.', error: true });
    model.key(press('KeyD', 'ca'));
    expect(sent).toEqual(['Ctrl+Alt+D']);
    model.answer({ chord: 'Ctrl+Alt+D' });
    applyHostStatus({ tray: true, service: 'running', serviceAddress: 'http://127.0.0.1:8787', shortcut: 'Ctrl+Alt+D', shortcutTaken: false });
    expect(shortcutTaken.value).toBe(false);
    expect(model.message.value).toEqual({ text: shortcutTexts.changed, error: false });
  });
});

describe('the desktop the host runs on', () => {
  const base = { tray: true, service: 'running', serviceAddress: 'http://127.0.0.1:8787' };
  test.each<[string, Record<string, unknown>, { desktop: string; toggle: boolean }]>([
    ['a Wayland host names its ways', { desktop: 'Shortcut: sway bindings · Paste: virtual keyboard', toggle: false },
      { desktop: 'Shortcut: sway bindings · Paste: virtual keyboard', toggle: false }],
    ['a chord bound to voxlet --toggle', { desktop: 'Shortcut: none', toggle: true }, { desktop: 'Shortcut: none', toggle: true }],
    ['an X11 host says nothing of it', {}, { desktop: '', toggle: false }],
    ['a malformed report is no desktop', { desktop: 7, toggle: 'yes' }, { desktop: '', toggle: false }],
  ])('%s', (_, fields, expected) => {
    applyHostStatus({ ...base, ...fields });
    expect(hostStatus.value).toMatchObject(expected);
  });
});
