// The sign-in page /sign-in and its composition root: the page's shared
// Supabase client (its session and PKCE verifier in the host's storage inside
// the desktop program), the model and the view.
import { render } from 'preact';
import '../../src/styles/base.css';
// The title bar's look lives with the console's frame.
import '../../src/styles/console.css';
import '../../src/styles/sign-in.css';
import { loadServedConfig } from '../../src/engine/config';
import { SignInPage } from '../../src/views/sign-in/SignInPage';
import { pageClient, pageStorage } from '../../src/wiring/page-client';
import { fetchWithTimeout, setupSignIn } from '../../src/wiring/sign-in-setup';

/** How long one sign-in call may go unanswered before the form is handed back. */
const CALL_TIMEOUT_MS = 20_000;

loadServedConfig(window.__VOXLET_CONFIG__);
const supabase = pageClient(pageStorage(), { fetch: fetchWithTimeout(CALL_TIMEOUT_MS) });
const model = setupSignIn({ client: supabase });
render(<SignInPage model={model} />, document.getElementById('root')!);
void model.start();
addEventListener('pagehide', () => model.dispose());
