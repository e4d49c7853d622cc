import { render } from 'preact';
import '../../src/styles/base.css';
import { pageTexts } from '../../src/texts/pages';
import { ComingSoon } from '../../src/views/pages/ComingSoon';

render(<ComingSoon heading={pageTexts.signIn.heading} body={pageTexts.signIn.body} />, document.getElementById('root')!);
