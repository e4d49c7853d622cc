import { render } from 'preact';
import '../src/styles/base.css';
import { ComingSoon } from '../src/views/pages/ComingSoon';

render(
  <ComingSoon heading="Sign-in is coming" body="Signing in to Voxlet is not available yet. Your words, snippets and settings stay on this device meanwhile." />,
  document.getElementById('root')!,
);
