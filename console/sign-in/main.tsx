import { render } from 'preact';

render(<main>Voxlet</main>, document.getElementById('root')!);
