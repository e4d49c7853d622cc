// Builds the onboarding tour and connects it to the page: the console window
// it shows, the round controller it listens to and steers on the shortcut
// step, the local preference and the profile it writes when finished.
import { showAndFocusWindow } from '../bridge/host';
import type { Cloud } from '../engine/cloud';
import { setOnboarded } from '../engine/prefs';
import type { RoundController } from '../engine/round';
import { Tour } from '../engine/tour';

export interface TourSetup {
  tour: Tour;
  dispose(): void;
}

export function setupTour(deps: { controller: RoundController; cloud: Pick<Cloud, 'finishTour'> }): TourSetup {
  const { controller } = deps;
  const tour = new Tour({
    showWindow: showAndFocusWindow,
    clearRoundTexts: () => {
      controller.writtenText.value = '';
      controller.heard.value = '';
    },
    markOnboarded: setOnboarded,
    recordFinish: () => deps.cloud.finishTour(),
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
  const stop = controller.timing.subscribe((timing) => {
    if (timing === known) return;
    known = timing;
    if (timing) tour.roundFinished();
  });
  return { tour, dispose: stop };
}
