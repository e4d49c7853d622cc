// The history of recent rounds, newest first, with the live row while the
// clean-up text streams in.
import { entryTime, type History } from '../../engine/history';
import { historyTexts } from '../../texts/dictation';

export const historyLabel = 'History';

export function HistoryList({ history }: { history: History }) {
  const live = history.liveRow.value;
  const entries = history.entries.value;
  return (
    <section class="history" aria-label={historyLabel}>
      <h3 class="history-label">{historyLabel}</h3>
      {history.isEmpty.value ? (
        <p class="history-empty">{historyTexts.empty}</p>
      ) : (
        <ol class="history-list">
          {live !== null && (
            <li class="history-row live">
              <time class="history-time">{historyTexts.liveLabel}</time>
              <p class="history-text">{live}</p>
            </li>
          )}
          {entries.map((e) => (
            <li class="history-row" key={`${e.at}:${e.id ?? ''}`}>
              <time class="history-time" dateTime={new Date(e.at).toISOString()}>{entryTime(e.at)}</time>
              <p class="history-text">{e.text}</p>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
