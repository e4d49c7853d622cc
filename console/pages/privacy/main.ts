// The privacy notice describes every way Voxlet can be set up; this fills in
// what the service that serves the page does, in the console's own words.
// A service that does not say (one with accounts asks for a sign-in first)
// leaves the general text alone.
import { loadDeployment } from '../../src/engine/deployment';
import { privacySentences } from '../../src/texts/privacy';

const slot = document.querySelector<HTMLElement>('[data-deployment]');
if (slot) {
  void loadDeployment((path) => fetch(path)).then((state) => {
    if (typeof state !== 'object') return;
    slot.textContent = privacySentences(state).join(' ');
    slot.closest<HTMLElement>('[data-deployment-section]')?.removeAttribute('hidden');
  });
}
