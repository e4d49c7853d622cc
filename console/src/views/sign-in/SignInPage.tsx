// The sign-in page: the form column (e-mail step, then code step) beside the
// dark decorative column, which gives way below 860 px.
import { useEffect, useRef } from 'preact/hooks';
import { MAX_CODE_LENGTH, MIN_CODE_LENGTH, type SignIn } from '../../engine/sign-in';
import { signInTexts as t } from '../../texts/sign-in';
import { ProductMark, ProductPill } from '../brand';
import { Titlebar } from '../Titlebar';
import { GoogleMark } from './GoogleMark';

function EmailStep({ model }: { model: SignIn }) {
  const busy = model.busy.value;
  return (
    <>
      {model.handoffPending.value && <p class="signin-hint signin-handoff">{t.handoffHint}</p>}
      <button type="button" class="signin-google" onClick={() => void model.google()}>
        <GoogleMark />
        {t.google}
      </button>
      <div class="signin-divider"><span>{t.divider}</span></div>
      <form class="signin-form" onSubmit={(event) => { event.preventDefault(); void model.sendCode(); }}>
        <input
          class="signin-input" type="email" name="email" required autoComplete="email" aria-label={t.emailLabel}
          placeholder={t.emailPlaceholder} value={model.email.value}
          onInput={(event) => { model.email.value = event.currentTarget.value; }}
        />
        <button type="submit" class="button signin-submit" disabled={busy}>{busy ? t.sending : t.send}</button>
      </form>
      <p class="signin-legal">
        {t.legalBefore}<a href="/terms">{t.terms}</a>{t.legalMiddle}<a href="/privacy">{t.privacy}</a>{t.legalAfter}
      </p>
    </>
  );
}

function CodeStep({ model }: { model: SignIn }) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => { field.current?.focus(); }, []);
  const busy = model.busy.value;
  const code = model.code.value;
  return (
    <>
      <p class="signin-hint">{t.codeHintBefore}<strong>{model.email.value.trim()}</strong>{t.codeHintAfter}</p>
      <form class="signin-form" onSubmit={(event) => { event.preventDefault(); void model.checkCode(); }}>
        <input
          ref={field} class="signin-input signin-code" type="text" name="code" inputMode="numeric"
          autoComplete="one-time-code" aria-label={t.codeLabel} placeholder={t.codePlaceholder} maxLength={MAX_CODE_LENGTH} value={code}
          onInput={(event) => {
            model.setCode(event.currentTarget.value);
            // Dropped characters change nothing in the model, so the field is put back by hand.
            event.currentTarget.value = model.code.value;
          }}
        />
        <button type="submit" class="button signin-submit" disabled={busy || code.length < MIN_CODE_LENGTH}>{busy ? t.verifying : t.verify}</button>
      </form>
      <button type="button" class="signin-back" onClick={() => model.useDifferentEmail()}>{t.differentEmail}</button>
    </>
  );
}

export function SignInPage({ model }: { model: SignIn }) {
  const error = model.error.value;
  return (
    <>
      <Titlebar />
      <div class="signin">
        <main class="signin-column">
          <div class="signin-inner">
            <a class="signin-brand" href="/"><ProductMark size={26} /><span>{t.brand}</span></a>
            {!model.configured ? (
              <>
                <h1 class="signin-heading">{t.local.headingFirst}<br /><em>{t.local.headingSecond}</em></h1>
                <p class="signin-lead signin-off">{t.local.lead}</p>
                <p><a class="button signin-back-link" href="/app/">{t.local.back}</a></p>
              </>
            ) : (
              <>
                <h1 class="signin-heading">{t.headingFirst}<br /><em>{t.headingSecond}</em></h1>
                <p class="signin-lead">{t.lead}</p>
                {model.step.value === 'email' ? <EmailStep model={model} /> : <CodeStep model={model} />}
              </>
            )}
            {error && <p class="signin-error" role="alert">{error}</p>}
          </div>
        </main>
        <aside class="signin-art" aria-hidden="true">
          <ProductPill dark />
          <p>{t.tagline}</p>
        </aside>
      </div>
    </>
  );
}
