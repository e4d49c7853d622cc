// The history rows' tools against a scripted service: what each action
// changes, which requests it sends and which message it shows.
import { describe, expect, test } from 'vitest';
import { History, type HistoryEntry } from '../../src/engine/history';
import { cleanUp } from '../../src/engine/clean';
import { audioFileName, bytesToBase64, HistoryTools, type HistoryToolsDeps } from '../../src/engine/history-tools';
import { FakeClock } from '../fakes/round-fakes';

interface Sent { path: string; body: Record<string, unknown> }

function setup(entries: HistoryEntry[], options: Partial<HistoryToolsDeps> & { answer?: (path: string, body: unknown) => Response | Promise<Response> } = {}) {
  const clock = new FakeClock();
  const history = new History();
  history.replace(entries);
  const sent: Sent[] = [];
  const log = { written: [] as string[], edited: [] as string[], errors: [] as string[], notices: [] as string[], rowEdits: 0, refreshes: 0, copied: [] as string[], saved: [] as [string, string][], downloads: [] as string[], files: [] as [string, string, string][] };
  const { answer, ...deps } = options;
  const postJson = deps.postJson ?? (async (path: string, body: unknown) => {
    sent.push({ path, body: body as Record<string, unknown> });
    return answer ? answer(path, body) : new Response('{}', { status: 200 });
  });
  const tools = new HistoryTools({
    history,
    setWritten: (text) => { log.written.push(text); },
    editWritten: (text) => log.edited.push(text),
    learning: { beginNewestEdit: () => {}, rowEdited: () => { log.rowEdits++; } },
    postJson,
    // The page's clean-up request, through the same scripted service.
    clean: (raw, roundId) => cleanUp({ transcript: raw, context: '', ...(roundId !== undefined && { roundId }) }, undefined, { post: postJson, vocabulary: { vocabulary: ['Bob'], replacements: [] } }),
    download: async (url) => { log.downloads.push(url); return new Uint8Array([82, 73, 70, 70]); },
    expandSnippets: (text) => (text === 'Sig.' ? 'Best, Ana' : text),
    copyText: async (text) => { log.copied.push(text); },
    inHost: true,
    saveInHost: async (b64, filename) => { log.saved.push([b64, filename]); return `/home/u/Music/${filename}`; },
    saveInBrowser: () => {},
    saveTextInHost: async (text, filename, format) => { log.files.push(['host', filename, format]); return `/home/u/Downloads/${filename}`; },
    saveTextInBrowser: (text, filename, format) => { log.files.push(['browser', filename, format]); },
    now: () => new Date(2027, 0, 4, 14, 5).getTime(),
    showError: (text) => log.errors.push(text),
    showNotice: (text) => log.notices.push(text),
    profileRefresh: () => { log.refreshes++; },
    timers: { set: clock.setTimeout, clear: clock.clearTimeout },
    ...deps,
  });
  return { clock, history, sent, log, tools };
}

const entry = (at: number, raw: string, final: string, extra: Partial<HistoryEntry> = {}): HistoryEntry =>
  ({ at, raw, final, text: final, ...extra });
const texts = (h: History) => h.entries.value.map((e) => e.text);

describe('copy and the menu', () => {
  test('copy puts the shown text on the clipboard and ticks for 1500 ms', async () => {
    const s = setup([entry(2, 'b', 'B.', { text: 'B edited' })]);
    await s.tools.copy(2);
    expect(s.log.copied).toEqual(['B edited']);
    expect(s.tools.copiedAt.value).toBe(2);
    s.clock.advance(1499);
    expect(s.tools.copiedAt.value).toBe(2);
    s.clock.advance(1);
    expect(s.tools.copiedAt.value).toBe(null);
  });

  test('one menu at a time; its button toggles it; every action closes it', () => {
    const s = setup([entry(2, 'b', 'B.'), entry(1, 'a', 'A.')]);
    s.tools.toggleMenu(2);
    s.tools.toggleMenu(1);
    expect(s.tools.menuAt.value).toBe(1);
    s.tools.toggleMenu(1);
    expect(s.tools.menuAt.value).toBe(null);
    s.tools.toggleMenu(1);
    s.tools.toggleAi(1);
    expect(s.tools.menuAt.value).toBe(null);
  });
});

describe('undo and redo the AI edit', () => {
  test.each([
    ['newest: to the transcript and back, with the written text', 0, ['hello bob', 'Hello Bob.'], ['hello bob', 'Hello Bob.']],
    ['older row: the written text stays', 1, ['older raw', 'Older.'], []],
  ])('%s', (_name, index, shown, written) => {
    const s = setup([entry(2, 'hello bob', 'Hello Bob.'), entry(1, 'older raw', 'Older.')]);
    const at = s.history.entries.value[index].at;
    expect(HistoryTools.aiLabel(s.history.entries.value[index])).toBe('Undo AI edit');
    s.tools.toggleAi(at);
    expect(s.history.entries.value[index].text).toBe(shown[0]);
    expect(HistoryTools.aiLabel(s.history.entries.value[index])).toBe('Redo AI edit');
    s.tools.toggleAi(at);
    expect(s.history.entries.value[index].text).toBe(shown[1]);
    expect(s.log.written).toEqual(written);
  });

  test('raw equal to final offers Redo from the start and changes nothing; no raw does nothing', () => {
    const s = setup([entry(2, 'Same.', 'Same.'), entry(1, '', 'Cloud only.')]);
    expect(HistoryTools.aiLabel(s.history.entries.value[0])).toBe('Redo AI edit');
    s.tools.toggleAi(2);
    s.tools.toggleAi(1);
    expect(texts(s.history)).toEqual(['Same.', 'Cloud only.']);
  });
});

describe('edit mode and the correction upload', () => {
  test.each([
    ['a real correction is sent with the round id, at, final and the text', 'Call Robert now.',
      [{ path: '/api/correct-round', body: { roundId: 'id-2', at: 2, final: 'Call Bob now.', corrected: 'Call Robert now.' } }]],
    ['text equal to final sends nothing', 'Call Bob now.', []],
    ['blank text sends nothing', '  \n ', []],
  ])('%s', (_name, text, expected) => {
    // With an account or without one: the local service keeps corrections too.
    const s = setup([entry(2, 'call bob now', 'Call Bob now.', { roundId: 'id-2' })]);
    s.tools.startEdit(2);
    s.tools.editText(2, text);
    s.tools.endEdit(2);
    expect(s.tools.editingAt.value).toBe(null);
    expect(s.sent).toEqual(expected);
  });

  test('keystrokes in the newest row change the written text; in older rows they restart the row delay', () => {
    const s = setup([entry(2, 'b', 'B.'), entry(1, 'a', 'A.')]);
    s.tools.editText(2, 'B!');
    s.tools.editText(1, 'A!');
    s.tools.editText(1, 'A!!');
    expect([s.log.edited, s.log.written, s.log.rowEdits]).toEqual([['B!'], [], 2]);
  });

  test.each([
    ['newest row: its text and the written text come back', 2, ['B.', 'A.'], ['B!', 'B.']],
    ['older row: its text comes back', 1, ['B.', 'A.'], []],
  ])('cancel: %s, and nothing is sent', (_name, at, shown, edited) => {
    const s = setup([entry(2, 'b', 'B.'), entry(1, 'a', 'A.')]);
    s.tools.startEdit(at);
    s.tools.editText(at, at === 2 ? 'B!' : 'A!');
    s.tools.cancelEdit(at);
    expect([s.tools.editingAt.value, texts(s.history), s.log.edited, s.sent]).toEqual([null, shown, edited, []]);
    // The box going away afterwards (its blur) saves nothing either.
    s.tools.endEdit(at);
    expect(s.sent).toEqual([]);
  });

  test('a failing service and huge edits never throw', async () => {
    const s = setup([entry(2, 'b', 'B.')], { postJson: () => Promise.reject(new Error('down')) });
    s.tools.editText(2, 'x'.repeat(2_000_000));
    expect(() => s.tools.endEdit(2)).not.toThrow();
    await s.tools.retry(2);
    await s.tools.extractAudio(2);
    expect(s.log.errors).toEqual(["Retry failed — kept the previous version.", "Couldn't extract the audio — try again."]);
  });
});

describe('retry transcript', () => {
  const rows = () => [entry(2, 'call bob now', 'Call bob now.', { id: 'r2', roundId: 'r2' }), entry(1, 'sig', 'Old.', { id: 'r1', roundId: 'r1' })];

  test('the newest row: cleaned again as the same round, written text follows, profile refreshed', async () => {
    const s = setup(rows(), { answer: (path) => new Response(path === '/api/clean' ? '  Call Bob now. \n' : '{}') });
    let shown = '';
    const running = s.tools.retry(2);
    shown = s.tools.recleaningAt.value === 2 ? 'Rewriting…' : '';
    await running;
    expect(shown).toBe('Rewriting…');
    // The service updates the round it names; nothing is deleted.
    expect(s.sent).toEqual([
      { path: '/api/clean', body: { transcript: 'call bob now', vocabulary: ['Bob'], replacements: [], roundId: 'r2', reportStored: true } },
    ]);
    expect(s.history.entries.value[0]).toEqual({ id: 'r2', roundId: 'r2', at: 2, raw: 'call bob now', final: 'Call Bob now.', text: 'Call Bob now.' });
    expect([s.log.written, s.log.refreshes, s.tools.recleaningAt.value]).toEqual([['Call Bob now.'], 1, null]);
  });

  test('an older row: snippet expansion applies, the written text stays', async () => {
    const s = setup(rows(), { answer: (path) => new Response(path === '/api/clean' ? 'Sig.' : '{}') });
    await s.tools.retry(1);
    expect(texts(s.history)).toEqual(['Call bob now.', 'Best, Ana']);
    expect(s.log.written).toEqual([]);
  });

  test.each([
    ['a failure status', () => new Response('oops', { status: 502 })],
    ['an empty answer', () => new Response('  \n')],
    ['a dropped connection', () => Promise.reject(new TypeError('network'))],
  ])('%s keeps the previous version', async (_name, answer) => {
    const s = setup(rows(), { answer });
    await s.tools.retry(2);
    expect(texts(s.history)).toEqual(['Call bob now.', 'Old.']);
    expect(s.history.entries.value[0].id).toBe('r2');
    expect(s.log.errors).toEqual(['Retry failed — kept the previous version.']);
    expect(s.sent.map((r) => r.path)).toEqual(['/api/clean']);
    expect(s.tools.recleaningAt.value).toBe(null);
  });

  test('one at a time', async () => {
    let release: (r: Response) => void = () => {};
    const s = setup(rows(), { answer: (path) => (path === '/api/clean' ? new Promise((ok) => { release = ok; }) : new Response('{}')) });
    const first = s.tools.retry(2);
    await s.tools.retry(1);
    release(new Response('Call Bob now.'));
    await first;
    expect(s.sent.filter((r) => r.path === '/api/clean')).toHaveLength(1);
  });

  test('a row without a round id: the retry is a new round, the old one is deleted', async () => {
    const s = setup([entry(2, 'call bob now', 'Call bob now.')], {
      answer: (path) => (path === '/api/clean' ? new Response('Call Bob now.', { headers: { 'X-Voxlet-Round': 'new-id' } }) : new Response('{}')),
    });
    await s.tools.retry(2);
    expect(s.sent.map((r) => [r.path, r.body.roundId])).toEqual([['/api/clean', undefined], ['/api/delete-round', undefined]]);
    expect(s.sent[1].body).toEqual({ at: 2, final: 'Call bob now.' });
    expect(s.history.entries.value[0].roundId).toBe('new-id');
  });

  test('a retry the service could not store says so; the new text is shown', async () => {
    const s = setup(rows(), { answer: () => new Response('Call Bob now.\u001e{"stored":false,"reason":"The store is down."}') });
    await s.tools.retry(2);
    expect(texts(s.history)).toEqual(['Call Bob now.', 'Old.']);
    expect(s.log.errors).toEqual(['Retried, but the service could not save the new text — it still holds the previous version.']);
  });

  // The user's edit is its own step: after a retry it is one "Undo AI edit" away, and back.
  test.each([
    ['an edited row keeps the edit one Undo away', 'Call Robert now.', ['Call Bob now.', 'Undo AI edit', 'Call Robert now.', 'Redo AI edit', 'Call Bob now.'], true],
    ['an unedited row undoes to the transcript as before', 'Call bob now.', ['Call Bob now.', 'Undo AI edit', 'call bob now', 'Redo AI edit', 'Call Bob now.'], false],
  ])('%s', async (_name, shown, steps, kept) => {
    const s = setup([entry(2, 'call bob now', 'Call bob now.', { roundId: 'r2', text: shown })], { answer: () => new Response('Call Bob now.') });
    await s.tools.retry(2);
    const row = () => s.history.entries.value[0];
    const seen = [row().text, HistoryTools.aiLabel(row())];
    s.tools.toggleAi(2);
    seen.push(row().text, HistoryTools.aiLabel(row()));
    s.tools.toggleAi(2);
    seen.push(row().text);
    expect(seen).toEqual(steps);
    expect(s.log.notices).toEqual(kept ? ['Retried — your own edit is one "Undo AI edit" away.'] : []);
  });
});

describe('delete', () => {
  test('cancel changes nothing; confirming asks the service by round id, and the rows go once it has deleted', async () => {
    let release: (r: Response) => void = () => {};
    const s = setup([entry(3, 'c', 'C.'), entry(2, 'b', 'B.', { roundId: 'r-b' }), entry(2, 'b2', 'B2.')], {
      answer: () => new Promise((ok) => { release = ok; }),
    });
    s.tools.requestDelete(2);
    s.tools.cancelDelete();
    expect(s.tools.confirmAt.value).toBe(null);
    s.tools.requestDelete(2);
    const deleting = s.tools.confirmDelete();
    // Still listed, marked, while the service works.
    expect([texts(s.history), s.tools.deletingAt.value]).toEqual([['C.', 'B.', 'B2.'], 2]);
    release(Response.json({ deleted: true }));
    await deleting;
    expect([texts(s.history), s.tools.deletingAt.value]).toEqual([['C.'], null]);
    expect(s.sent).toEqual([{ path: '/api/delete-round', body: { roundId: 'r-b', at: 2, final: 'B.' } }]);
    expect(s.log.written).toEqual([]);
  });

  test('deleting the newest hands the written text to the next, the only one leaves it empty', async () => {
    const s = setup([entry(2, 'b', 'B.'), entry(1, 'a', 'A.', { text: 'A edited' })]);
    s.tools.requestDelete(2);
    await s.tools.confirmDelete();
    s.tools.requestDelete(1);
    await s.tools.confirmDelete();
    expect([s.history.entries.value, s.log.written]).toEqual([[], ['A edited', '']]);
  });

  // A row leaves only when the service no longer holds its round; otherwise it stays with the reason.
  test.each([
    ['deleted', () => Response.json({ deleted: true }), [], []],
    ['404: the service holds nothing of it', () => Response.json({ error: 'No such round.' }, { status: 404 }), [], []],
    ['503: the store cannot be reached', () => Response.json({ error: 'The store is unreachable; try again.' }, { status: 503, headers: { 'Retry-After': '5' } }),
      ['B.'], ["Couldn't delete the transcript — the service did not confirm it. Try again."]],
    ['409: two rounds match', () => Response.json({ error: 'More than one round matches; send its roundId.' }, { status: 409 }),
      ['B.'], ["Couldn't delete the transcript — the service did not confirm it. Try again."]],
    ['a failure without a message', () => new Response('<html>', { status: 502 }), ['B.'], ["Couldn't delete the transcript — the service did not confirm it. Try again."]],
    ['the service is down', () => Promise.reject(new TypeError('fetch failed')), ['B.'], ["Couldn't delete the transcript — the service did not confirm it. Try again."]],
  ])('%s', async (_name, answer, left, errors) => {
    const s = setup([entry(2, 'b', 'B.', { roundId: 'r-b' })], { answer });
    s.tools.requestDelete(2);
    await s.tools.confirmDelete();
    expect([texts(s.history), s.log.errors, s.tools.deletingAt.value]).toEqual([left, errors, null]);
  });

  test('a round still waiting to be saved is dropped from the queue; nothing is asked of the service', async () => {
    const waiting = new Set([2]);
    const s = setup([entry(2, 'b', 'B.', { roundId: 'r-b' })], { pending: { has: (at) => waiting.has(at), forget: (at) => waiting.delete(at) } });
    s.tools.requestDelete(2);
    await s.tools.confirmDelete();
    expect([s.history.entries.value, s.sent, [...waiting]]).toEqual([[], [], []]);
  });
});

describe('extract audio', () => {
  test('inside the host: the link is fetched and saved under the UTC name; the path is announced', async () => {
    const at = Date.UTC(2025, 2, 4, 5, 6, 7, 890);
    const s = setup([entry(at, 'a', 'A.')], { answer: () => Response.json({ url: 'http://127.0.0.1:1/audio/t/round.wav' }) });
    await s.tools.extractAudio(at);
    expect(s.sent).toEqual([{ path: '/api/extract-audio', body: { at, final: 'A.' } }]);
    const named = setup([entry(at, 'a', 'A.', { roundId: 'r-a' })], { answer: () => Response.json({ url: 'http://x/a.wav' }) });
    await named.tools.extractAudio(at);
    expect(named.sent[0].body).toEqual({ roundId: 'r-a', at, final: 'A.' });
    expect(s.log.downloads).toEqual(['http://127.0.0.1:1/audio/t/round.wav']);
    expect(s.log.saved).toEqual([['UklGRg==', 'voxlet-2025-03-04-05-06-07.wav']]);
    expect(s.log.notices).toEqual(['Audio saved: /home/u/Music/voxlet-2025-03-04-05-06-07.wav']);
  });

  test('in a browser: a download under the file name', async () => {
    const got: [number, string][] = [];
    const s = setup([entry(5, 'a', 'A.')], {
      inHost: false, answer: () => Response.json({ url: 'http://x/a.wav' }),
      saveInBrowser: (bytes, name) => got.push([bytes.length, name]),
    });
    await s.tools.extractAudio(5);
    expect(got).toEqual([[4, 'voxlet-1970-01-01-00-00-00.wav']]);
  });

  test.each([
    ['404', () => new Response('{"error":"none"}', { status: 404 }), 'No audio stored for this round — a recording is kept only while "Store my dictation content" or "Contribute my recordings" is on.'],
    ['another failure status', () => new Response('{}', { status: 500 }), "Couldn't extract the audio — try again."],
    ['no url in the body', () => Response.json({ link: 'x' }), "Couldn't extract the audio — try again."],
    ['a body that is not JSON', () => new Response('<html>'), "Couldn't extract the audio — try again."],
  ])('%s', async (_name, answer, message) => {
    const s = setup([entry(5, 'a', 'A.')], { answer });
    await s.tools.extractAudio(5);
    expect([s.log.errors, s.log.saved]).toEqual([[message], []]);
  });

  test('a failed download or save shows the retry message', async () => {
    for (const broken of [
      { download: () => Promise.reject(new Error('404')) },
      { saveInHost: () => Promise.reject(new Error('disk full')) },
    ]) {
      const s = setup([entry(5, 'a', 'A.')], { answer: () => Response.json({ url: 'http://x/a.wav' }), ...broken });
      await s.tools.extractAudio(5);
      expect(s.log.errors).toEqual(["Couldn't extract the audio — try again."]);
    }
  });
});

describe('file names and Base64', () => {
  // Run with TZ set to several zones (see the README): the name is the UTC second in every one.
  test.each([
    [Date.UTC(2025, 11, 31, 23, 59, 59, 999), 'voxlet-2025-12-31-23-59-59.wav'],
    [Date.UTC(2025, 2, 4, 5, 6, 7, 890), 'voxlet-2025-03-04-05-06-07.wav'],
    [0, 'voxlet-1970-01-01-00-00-00.wav'],
  ])('%i → %s', (at, name) => {
    expect(audioFileName(at)).toBe(name);
  });

  test('Base64 in slices equals the one-piece encoding, also past a slice boundary', () => {
    const bytes = new Uint8Array(100_003).map((_, i) => (i * 7919) % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    expect(bytesToBase64(new Uint8Array())).toBe('');
  });
});

describe('export of the history', () => {
  test.each([
    ['markdown', true, [['host', 'voxlet-history-2027-01-04.md', 'markdown']], ['History saved: /home/u/Downloads/voxlet-history-2027-01-04.md']],
    ['json', false, [['browser', 'voxlet-history-2027-01-04.json', 'json']], []],
  ] as const)('%s, inside the host %s', async (format, inHost, files, notices) => {
    const s = setup([entry(2, 'b', 'B.')], { inHost });
    await s.tools.exportHistory(format);
    expect([s.log.files, s.log.notices, s.log.errors]).toEqual([files, notices, []]);
  });

  test('a save the host refuses says so', async () => {
    const s = setup([entry(2, 'b', 'B.')], { saveTextInHost: () => Promise.reject(new Error('unknown path')) });
    await s.tools.exportHistory('markdown');
    expect([s.log.notices, s.log.errors]).toEqual([[], ["Couldn't save the history — try again."]]);
  });
});
