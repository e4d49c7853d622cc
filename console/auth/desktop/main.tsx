import { render } from 'preact';
import '../../src/styles/base.css';
import { ComingSoon } from '../../src/views/pages/ComingSoon';

render(
  <ComingSoon heading="Sign-in is coming" body="Handing a browser sign-in over to the desktop app is not available yet." />,
  document.getElementById('root')!,
);
