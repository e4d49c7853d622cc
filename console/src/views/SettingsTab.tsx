// The Settings tab's frame with the language row; the account and privacy
// cards join here later.
import { LanguageSelect } from './LanguageSelect';
import { texts } from '../texts/console';

const t = texts.settings;

export function SettingsTab() {
  return (
    <div class="tab-panel">
      <header class="tab-head"><h1>{t.title}</h1></header>
      <section class="card">
        <h2 class="card-title">{t.general}</h2>
        <div class="setting-row">
          <div>
            <strong>{t.language}</strong>
            <p class="hint">{t.languageHint}</p>
          </div>
          <LanguageSelect label={t.language} />
        </div>
      </section>
    </div>
  );
}
