// The hand-off page /auth/desktop: Google's redirect lands here in the user's
// browser, and the page passes the code on to the desktop program through its
// own link. It stores nothing and talks to no server.
import { signal } from '@preact/signals';
import { render } from 'preact';
import '../../../src/styles/base.css';
import '../../../src/styles/sign-in.css';
import { readHandoff } from '../../../src/engine/handoff';
import { HandoffPage } from '../../../src/views/sign-in/HandoffPage';

const handoff = readHandoff(location.search);
const attempted = signal(false);
const onShown = () => {
  if (handoff.kind !== 'code' || attempted.value) return;
  location.href = handoff.link;
  attempted.value = true;
};
render(<HandoffPage handoff={handoff} attempted={attempted} onShown={onShown} />, document.getElementById('root')!);
