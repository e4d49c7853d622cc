// Builds the onboarding tour and connects it to the page: the console window
// it shows, the round controller it listens to and steers on the shortcut
// step, the microphone it listens to on its first steps, the local preference
// and the profile it writes when finished.
import { signal, type ReadonlySignal } from '@preact/signals';
import { invoke, showAndFocusWindow } from '../bridge/host';
import type { Cloud } from '../engine/cloud';
import type { Prefs } from '../engine/prefs';
import type { RoundController } from '../engine/round';
import { Tour, type MicrophoneChoice } from '../engine/tour';
import { devLog } from '../log';

export interface TourSetup {
  tour: Tour;
  /** The desktop's volume control for the microphone help: shown only when the host has one. */
  volumeControl: { available: ReadonlySignal<boolean>; open(): void };
  dispose(): void;
}

/** Asks the host once whether a volume control is installed; outside the host there is none. */
function volumeControl(host: boolean): TourSetup['volumeControl'] {
  const available = signal(false);
  if (host) {
    invoke('volume_control', {}).then((answer) => { available.value = answer?.available === true; },
      (error: unknown) => devLog.detail('tour: volume control', error));
  }
  return {
    available,
    open: () => { invoke('open_volume_control', {}).catch((error: unknown) => devLog.detail('tour: opening the volume control', error)); },
  };
}

/** The part of the audio engine the tour uses. */
export interface TourAudio {
  /** Changes at every voiced frame of the speech monitor. */
  lastVoicedAt: ReadonlySignal<number>;
  microphones(): Promise<MicrophoneChoice[]>;
  switchMicrophone(): void;
}

export function setupTour(deps: {
  controller: RoundController; cloud: Pick<Cloud, 'finishTour'>; prefs: Pick<Prefs, 'setMicrophone' | 'setOnboarded'>; audio?: TourAudio; host?: boolean;
}): TourSetup {
  const { setMicrophone, setOnboarded } = deps.prefs;
  const { controller, audio } = deps;
  const tour = new Tour({
    showWindow: showAndFocusWindow,
    clearRoundTexts: () => {
      controller.writtenText.value = '';
      controller.heard.value = '';
    },
    markOnboarded: setOnboarded,
    recordFinish: () => deps.cloud.finishTour(),
    ...(audio && {
      listMicrophones: () => audio.microphones(),
      chooseMicrophone: (id: string) => {
        setMicrophone(id);
        audio.switchMicrophone();
      },
    }),
  });
  // On the shortcut step a press only lights the keys; the controller then
  // lets the pill go and starts no round.
  controller.setHooks({
    shortcutStepActive: () => tour.shortcutStepActive(),
    shortcutSeen: () => tour.seeKeys(),
  });
  // Every new round timing is a round that ended with written text; the one
  // already there when the tour is built is no news.
  let known = controller.timing.peek();
  const stopRounds = controller.timing.subscribe((timing) => {
    if (timing === known) return;
    known = timing;
    if (timing) tour.roundFinished(controller.writtenText.peek());
  });
  let lastVoiced = audio?.lastVoicedAt.peek();
  const stopVoice = audio?.lastVoicedAt.subscribe((at) => {
    if (at === lastVoiced) return;
    lastVoiced = at;
    tour.heardVoice();
  }) ?? (() => {});
  return { tour, volumeControl: volumeControl(deps.host === true), dispose: () => { stopRounds(); stopVoice(); } };
}
