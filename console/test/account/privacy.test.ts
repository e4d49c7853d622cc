// What the console says about the user's data, made from the service's own
// description of its deployment: each setup gets the sentences true of it.
import { describe, expect, test } from 'vitest';
import { isLoopbackHost, loadDeployment, parseDeployment, type Deployment } from '../../src/engine/deployment';
import { privacySentences } from '../../src/texts/privacy';

/** An upstream speech engine at `host` that takes any language. */
const speechAt = (host: string): Deployment['speech'] => ({ engine: 'upstream', host, languages: 'any', autoDetect: true });
const offline: Deployment = {
  store: { kind: 'sqlite', local: true }, loopbackOnly: true, accounts: false,
  speech: { engine: 'offline', languages: ['en'], autoDetect: false }, cleanup: { engine: 'rules' },
};
const hosted: Deployment = {
  store: { kind: 'postgres', local: false }, loopbackOnly: false, accounts: true,
  speech: speechAt('api.openai.com'), cleanup: { engine: 'upstream', host: 'api.openai.com' },
};

describe('privacy sentences per deployment', () => {
  test.each([
    ['the default: offline engines, SQLite, loopback', offline,
      ['Your dictations stay on this computer, in a file only your user can read.', 'Nothing leaves this machine.']],
    ['a speech engine elsewhere', { ...offline, speech: speechAt('api.openai.com') },
      ['Your dictations stay on this computer, in a file only your user can read.',
        'Each recording is sent to the speech engine at api.openai.com to be transcribed.',
        'The clean-up follows fixed rules inside the Voxlet service.']],
    ['a speech engine on this machine', { ...offline, speech: speechAt('127.0.0.1:8000') },
      ['Your dictations stay on this computer, in a file only your user can read.',
        'Each recording is sent to the speech engine at 127.0.0.1:8000 to be transcribed.',
        'Nothing leaves this machine.']],
    ['a chat clean-up elsewhere', { ...offline, cleanup: { engine: 'upstream', host: 'llm.example.net' } },
      ['Your dictations stay on this computer, in a file only your user can read.',
        'Recordings are transcribed by the Voxlet service itself.',
        'Each transcript is sent to the chat model at llm.example.net to be tidied, with your word list, your replacements and the name of the app you dictated into.']],
    ['accounts on a PostgreSQL on the service machine, listening on loopback', { ...offline, store: { kind: 'postgres', local: true }, accounts: true },
      ['Your dictations are kept in a database on the computer that runs this Voxlet service, under your account.',
        'Your sign-in, your settings and your word lists are kept by the account service this deployment uses.',
        'Recordings are transcribed by the Voxlet service itself.',
        'The clean-up follows fixed rules inside the Voxlet service.']],
    ['a hosted deployment', hosted,
      ["Your dictations are kept in this Voxlet service's database server, under your account.",
        'This Voxlet service can be reached from other computers, not only from the one it runs on.',
        'Your sign-in, your settings and your word lists are kept by the account service this deployment uses.',
        'Each recording is sent to the speech engine at api.openai.com to be transcribed.',
        'Each transcript is sent to the chat model at api.openai.com to be tidied, with your word list, your replacements and the name of the app you dictated into.']],
    ['one local user reachable from the network (VOXLET_ALLOW_REMOTE)', { ...offline, loopbackOnly: false },
      ["Your dictations are kept on the computer that runs this Voxlet service, in a file only the service's user can read.",
        'This Voxlet service can be reached from other computers, not only from the one it runs on.',
        'Recordings are transcribed by the Voxlet service itself.',
        'The clean-up follows fixed rules inside the Voxlet service.']],
  ] as [string, Deployment, string[]][])('%s', (_name, deployment, sentences) => {
    expect(privacySentences(deployment)).toEqual(sentences);
  });

  test('a console that signs in elsewhere never says that nothing leaves the machine', () => {
    expect(privacySentences(offline, true)).toEqual([
      'Your dictations stay on this computer, in a file only your user can read.',
      'Your sign-in, your settings and your word lists are kept by the account service this deployment uses.',
      'Recordings are transcribed by the Voxlet service itself.',
      'The clean-up follows fixed rules inside the Voxlet service.',
    ]);
  });

  test('nothing is claimed before the service answers; an unreachable service is said', () => {
    expect(privacySentences('unknown')).toEqual([]);
    expect(privacySentences('unreachable')).toEqual([
      'The Voxlet service did not say what it does with your data; the privacy notice on its website describes each setup.',
    ]);
  });

  test('no sentence of any setup promises encryption or what providers do', () => {
    for (const d of [offline, hosted]) {
      expect(privacySentences(d).join(' ')).not.toMatch(/encrypt|never train/i);
    }
  });
});

describe('the service description', () => {
  test.each([
    ['the default', { store: { kind: 'sqlite', local: true }, loopbackOnly: true, accounts: false, speech: { engine: 'offline', languages: ['en'], autoDetect: false }, cleanup: { engine: 'rules' } }, offline],
    ['a service that does not name its languages', { ...offline, speech: { engine: 'offline' } }, offline],
    ['upstreams with their hosts', { ...hosted }, hosted],
    ['an upstream with its list', { ...hosted, speech: { engine: 'upstream', languages: ['en', 'de', 7], autoDetect: false } },
      { ...hosted, speech: { engine: 'upstream', languages: ['en', 'de'], autoDetect: false } }],
    ['an upstream that does not name its languages', { ...hosted, speech: { engine: 'upstream', host: 'api.openai.com' } }, hosted],
    ['an unknown engine', { ...offline, speech: { engine: 'magic' } }, null],
    ['a missing field', { store: { kind: 'sqlite', local: true }, speech: { engine: 'offline' }, cleanup: { engine: 'rules' } }, null],
    ['not an object', [1, 2], null],
  ])('%s', (_name, body, expected) => {
    expect(parseDeployment(body)).toEqual(expected);
  });

  test.each([
    ['an answer', () => Response.json(offline), offline],
    ['a refusal', () => Response.json({ error: 'Sign in.' }, { status: 401 }), 'unreachable'],
    ['no service', () => Promise.reject(new TypeError('fetch failed')), 'unreachable'],
  ])('loading: %s', async (_name, answer, expected) => {
    expect(await loadDeployment(async () => answer())).toEqual(expected);
  });

  test.each([
    ['127.0.0.1:8000', true], ['localhost', true], ['[::1]:9000', true], ['127.0.0.1.example.net', false],
    ['api.openai.com', false], ['10.0.0.2:8000', false], [undefined, false],
  ])('%s is this machine: %s', (host, loopback) => {
    expect(isLoopbackHost(host)).toBe(loopback);
  });
});
