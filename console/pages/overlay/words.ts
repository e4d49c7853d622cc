// The pill's words for each message, from the console's texts.
import type { PillMessage } from '../../src/bridge/host';
import { hostStatus } from '../../src/engine/host-status';
import { texts } from '../../src/texts/console';
import { pillTexts } from '../../src/texts/dictation';

/** The words the console's banner shows when the round sends them, else the pill's own. */
export function pillWords(message: PillMessage): string {
  if (message.kind !== 'edited' && message.detail) return message.detail;
  switch (message.kind) {
    case 'copied': return pillTexts.copied;
    case 'edited': return pillTexts.edited(message.detail ?? '');
    case 'service-down': return texts.host.serviceMissing('');
    case 'nothing-heard': return hostStatus.value?.toggle ? pillTexts.nothingHeardToggle : pillTexts.nothingHeard;
    case 'recognition-failed': return pillTexts.recognitionFailed;
    case 'cleanup-failed': return pillTexts.cleanupFailed;
    case 'microphone': return pillTexts.microphone;
  }
  return '';
}
