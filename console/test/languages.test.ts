// The dictation languages offered per speech engine, and the language a round
// is sent with when the stored choice is not one the engine hears.
import { describe, expect, test } from 'vitest';
import type { Deployment, DeploymentState } from '../src/engine/deployment';
import { heardLanguage, languageOffer } from '../src/engine/languages';
import { LANGUAGES } from '../src/engine/prefs';
import { listenerLine } from '../src/texts/languages';
import { promptsFor } from '../src/texts/tour';

const local: Omit<Deployment, 'speech'> = { store: { kind: 'sqlite', local: true }, loopbackOnly: true, accounts: false, cleanup: { engine: 'rules' } };
const speech = (s: Deployment['speech']): DeploymentState => ({ ...local, speech: s });
const offline = speech({ engine: 'offline', languages: ['en'], autoDetect: false });
const whisperAny = speech({ engine: 'upstream', host: '127.0.0.1:9000', languages: 'any', autoDetect: true });
const listed = speech({ engine: 'upstream', host: 'stt.example.net', languages: ['de', 'pt-BR', 'en', 'sw', 'not a tag'], autoDetect: false });

describe('the languages offered', () => {
  test.each([
    ['the offline engine: English only, no auto-detect', offline, ['en'],
      'Heard by the offline recogniser on this computer — English only.'],
    ['an upstream that takes any: the whole list with auto-detect', whisperAny, LANGUAGES.map((l) => l.code),
      'Heard by the speech engine at 127.0.0.1:9000 — any of these languages, and it can detect the language by itself.'],
    ['an upstream with a list: those the console knows in its order and spelt as the engine does, then the others', listed, ['en', 'pt-BR', 'de', 'sw', 'not a tag'],
      'Heard by the speech engine at stt.example.net — the languages listed.'],
    ['the offline recogniser of a service other computers reach', { ...(offline as Deployment), loopbackOnly: false }, ['en'],
      'Heard by the Voxlet service’s own offline recogniser — English only.'],
    ['a service not heard from yet: the whole list, no line', 'unknown' as const, LANGUAGES.map((l) => l.code), null],
    ['a service that does not answer: the whole list', 'unreachable' as const, LANGUAGES.map((l) => l.code),
      'Which languages are heard depends on the Voxlet service, which is not answering.'],
  ])('%s', (_name, state, codes, line) => {
    const offer = languageOffer(state);
    expect(offer.options.map((l) => l.code)).toEqual(codes);
    if (state === listed) expect(offer.options.slice(3).map((l) => l.label)).toEqual(['Swahili', 'not a tag']);
    expect(listenerLine(offer.listener)).toBe(line);
  });

  test.each([
    ['English offline', 'en', offline, 'en'],
    ['Portuguese offline falls back to English', 'pt', offline, 'en'],
    ['auto-detect offline falls back to English', '', offline, 'en'],
    ['Portuguese to a list with pt-BR', 'pt', listed, 'pt-BR'],
    ['auto-detect to a list without it', '', listed, 'en'],
    ['any code while the service is unknown', 'xx', 'unknown' as const, 'xx'],
    ['auto-detect where the engine detects', '', whisperAny, ''],
  ])('%s', (_name, chosen, state, sent) => {
    expect(heardLanguage(chosen, languageOffer(state))).toBe(sent);
  });
});

test('the tour prompts follow the language where they exist, and are English elsewhere', () => {
  expect(promptsFor('en-GB')).toBe(promptsFor('en'));
  expect(promptsFor('ja')).toBe(promptsFor('en'));
  expect(promptsFor('').list).toMatch(/number one .+ number two .+ number three/);
});
