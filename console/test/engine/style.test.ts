// The user's style choices: what the clean-up's field carries (always a field
// the service accepts), and how the table's changes are kept.
import { beforeEach, describe, expect, test } from 'vitest';
import { Prefs } from '../../src/engine/prefs';
import { createStyleModel, listedTwice, parseChoices, styleField, type StyleChoices } from '../../src/engine/style';

describe('styleField', () => {
  test.each<[string, StyleChoices, unknown]>([
    ['nothing changed', {}, null],
    ['an empty kind', { chat: {} }, null],
    ['blank names only', { chat: { apps: ['  ', ''] } }, null],
    ['rules as set', { chat: { period: 'always' }, other: { capitals: false, symbols: true } },
      { chat: { period: 'always' }, other: { capitals: false, symbols: true } }],
    ['names trimmed, a name under an earlier kind left out in any case', {
      terminal: { apps: [' foot ', 'Foot'] }, chat: { apps: ['FOOT', 'Signal'] },
    }, { terminal: { apps: ['foot'] }, chat: { apps: ['Signal'] } }],
    ['a name over 80 bytes left out', { editor: { apps: ['é'.repeat(41), 'zed'] } }, { editor: { apps: ['zed'] } }],
  ])('%s', (_name, choices, field) => {
    expect(styleField(choices)).toEqual(field);
  });

  test('at most 64 names per kind', () => {
    const apps = Array.from({ length: 70 }, (_, i) => `app${i}`);
    expect((styleField({ chat: { apps } })!.chat.apps ?? []).length).toBe(64);
  });

  test('names under two kinds are found, whatever their case', () => {
    expect(listedTwice({ terminal: { apps: ['foot', 'kitty'] }, chat: { apps: ['Foot'] }, other: { apps: ['kitty'] } }))
      .toEqual(['foot', 'kitty']);
  });

  test('stored text that is not choices reads as none', () => {
    for (const raw of ['', 'not json', '[1]', '{"browser":{"period":"always"}}', '{"chat":{"period":"sometimes"}}']) {
      expect(styleField(parseChoices(raw))).toBeNull();
    }
  });
});

describe('the Style table model', () => {
  const builtIn = {
    kinds: [
      { kind: 'terminal', apps: ['kitty'], period: 'never', capitals: false, symbols: true },
      { kind: 'editor', apps: ['code'], period: 'never', capitals: false, symbols: true },
      { kind: 'chat', apps: ['slack'], period: 'longer', capitals: true, symbols: false },
      { kind: 'other', apps: [], period: 'always', capitals: true, symbols: false },
    ],
  };
  let prefs: Prefs;
  const model = () => createStyleModel({ get: async () => new Response(JSON.stringify(builtIn)), prefs });
  beforeEach(() => { prefs = new Prefs(); });

  test('shows the built-in rules, keeps only real changes, and resets a kind', async () => {
    const m = model();
    await m.load();
    expect(m.state.value).toBe('ready');
    expect(m.rows.value.map((r) => [r.kind, r.period, r.capitals, r.symbols, r.changed])).toEqual([
      ['terminal', 'never', false, true, false], ['editor', 'never', false, true, false],
      ['chat', 'longer', true, false, false], ['other', 'always', true, false, false],
    ]);
    m.setRule('chat', 'period', 'always');
    m.setApps('terminal', 'foot\n\n  wezterm-x \n');
    expect(JSON.parse(prefs.style.value)).toEqual({ terminal: { apps: ['foot', 'wezterm-x'] }, chat: { period: 'always' } });
    expect(m.rows.value[2]).toMatchObject({ period: 'always', changed: true });
    // The box keeps what was typed, blank lines too.
    expect(m.rows.value[0].userApps).toBe('foot\n\n  wezterm-x \n');
    // Back to the built-in value: no change is kept.
    m.setRule('chat', 'period', 'longer');
    m.setRule('other', 'symbols', true);
    m.reset('other');
    m.setApps('terminal', '');
    expect(prefs.style.value).toBe('');
  });

  test('a service without the kinds leaves the table unavailable', async () => {
    const m = createStyleModel({ get: async () => new Response('{"error":"No such route."}', { status: 404 }), prefs });
    await m.load();
    expect([m.state.value, m.rows.value]).toEqual(['unavailable', []]);
  });
});
