// The pill's words for each message, from the console's texts.
import type { PillMessage } from '../../src/bridge/host';
import { texts } from '../../src/texts/console';
import { pillTexts } from '../../src/texts/dictation';

export function pillWords(message: PillMessage): string {
  switch (message.kind) {
    case 'copied': return pillTexts.copied;
    case 'edited': return pillTexts.edited(message.detail ?? '');
    // The round passes the address it could not reach.
    case 'service-down': return message.detail ?? texts.host.serviceMissing('');
    case 'nothing-heard': return pillTexts.nothingHeard;
    case 'recognition-failed': return pillTexts.recognitionFailed;
    case 'cleanup-failed': return pillTexts.cleanupFailed;
    case 'microphone': return pillTexts.microphone;
  }
  return '';
}
