// The Dictation tab's list of the spoken commands, beside the statistics.
import { sayTexts } from '../../texts/dictation';

export function SayCard() {
  return (
    <section class="card say-card" aria-labelledby="say-card-title">
      <h2 class="card-title" id="say-card-title">{sayTexts.title}</h2>
      <p class="hint">{sayTexts.intro}</p>
      <dl>
        {sayTexts.commands.map((c) => (
          <div key={c.say}><dt>“{c.say}”</dt><dd>{c.does}</dd></div>
        ))}
      </dl>
    </section>
  );
}
