// The overlay pill page. The markup in index.html already shows the listening
// pill, so the window never flashes empty; this script only follows the
// events. It subscribes inside the host only: in a plain browser the pill
// stays static and reacts to nothing.
import { effect } from '@preact/signals';
import { emit, isHost, listen } from '../../src/bridge/host';
import { applyHostStatus, missingServiceAddress } from '../../src/engine/host-status';
import { texts } from '../../src/texts/console';
import { pillTexts } from '../../src/texts/dictation';
import { barHeight, doneText, PillModel, pillText } from './pill';
import { pillWords } from './words';

const EVENTS = ['ptt-press', 'ptt-release', 'overlay-listening', 'overlay-processing', 'flow-idle', 'mic-spectrum', 'mic-words', 'paste-copied', 'edit-applied', 'pill-message'] as const;

document.documentElement.classList.add('overlay-window');

const pill = document.querySelector<HTMLElement>('.pill')!;
const bars = Array.from(pill.querySelectorAll<HTMLElement>('.bars > i'));
const done = pill.querySelector<HTMLElement>('.done')!;
const words = pill.querySelector<HTMLElement>('.words')!;
const note = pill.querySelector<HTMLElement>('.note')!;
const copied = pill.querySelector<HTMLElement>('.copied')!;
const says = pill.querySelector<HTMLElement>('.says')!;
copied.textContent = pillTexts.copied;

if (isHost()) {
  const model = new PillModel(pillWords);
  const unsubscribe = EVENTS.map((name) => listen(name, (payload) => model.handle(name, payload)));
  // Without its service a round cannot work: the pill says so instead of listening.
  applyHostStatus(window.__VOXLET_HOST__);
  unsubscribe.push(listen('host-status', applyHostStatus));
  const stopNote = effect(() => {
    const address = missingServiceAddress();
    note.textContent = address ? texts.host.serviceMissing(address) : '';
    if (address) pill.dataset.service = 'missing';
    else delete pill.dataset.service;
  });

  let frame: number | null = null;
  const tick = () => {
    const heights = model.step();
    for (let i = 0; i < bars.length; i++) bars[i].style.height = barHeight(heights[i]);
    frame = requestAnimationFrame(tick);
  };

  const stopView = effect(() => {
    const state = model.state.value;
    // Read only to subscribe: a fresh "listening" restarts the loop from zero.
    // eslint-disable-next-line @typescript-eslint/no-unused-expressions
    model.listeningSince.value;
    pill.dataset.state = state;
    done.textContent = doneText(model.saved.value);
    const message = model.says.value;
    says.textContent = state === 'message' && message ? message.text : '';
    if (state === 'message' && message) pill.dataset.tone = message.tone;
    else delete pill.dataset.tone;
    // Without words the pill is exactly the meter it always was.
    const heard = model.words.value;
    // Isolated left to right inside the line's right-to-left box, which cuts at the start.
    words.textContent = heard === '' ? '' : `\u2066${heard}\u2069`;
    if (heard !== '') pill.dataset.words = '';
    else delete pill.dataset.words;
    if (frame !== null) cancelAnimationFrame(frame);
    frame = state === 'listening' ? requestAnimationFrame(tick) : null;
  });

  // Where the shell draws the pill (GNOME), the host hands it these words.
  let told = '';
  const stopTell = effect(() => {
    const address = missingServiceAddress();
    const said = pillText(model, address ? texts.host.serviceMissing(address) : '', pillTexts.copied);
    const text = JSON.stringify(said);
    if (text === told) return;
    told = text;
    emit('pill-says', said);
  });

  addEventListener('pagehide', () => {
    for (const stop of unsubscribe) stop();
    stopView();
    stopNote();
    stopTell();
    if (frame !== null) cancelAnimationFrame(frame);
  });
}
