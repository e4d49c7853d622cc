// The browser tab that hands Google's code back to the desktop program. It says
// nothing of a sign-in: the program checks the code, and this tab never learns whether it did.
import type { Signal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import type { Handoff } from '../../engine/handoff';
import { handoffTexts as t } from '../../texts/sign-in';

export function HandoffPage({ handoff, attempted, onShown }: { handoff: Handoff; attempted: Signal<boolean>; onShown(): void }) {
  useEffect(() => { onShown(); }, []);
  return (
    <main class="handoff">
      <div class="handoff-glow handoff-glow-a" />
      <div class="handoff-glow handoff-glow-b" />
      <div class="handoff-text">
        {handoff.kind === 'code' ? (
          <>
            <h1>{t.opening}</h1>
            <p>{t.returning}</p>
            <p class="handoff-open">{attempted.value && t.nothingHappening}<a href={handoff.link}>{t.open}</a></p>
          </>
        ) : (
          <>
            <h1>{t.failed}</h1>
            <p>{handoff.reason ?? t.noCode}</p>
          </>
        )}
      </div>
    </main>
  );
}
