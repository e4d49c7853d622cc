import { render } from 'preact';
import '../../../src/styles/base.css';
import { pageTexts } from '../../../src/texts/pages';
import { ComingSoon } from '../../../src/views/pages/ComingSoon';

render(<ComingSoon heading={pageTexts.desktopAuth.heading} body={pageTexts.desktopAuth.body} />, document.getElementById('root')!);
