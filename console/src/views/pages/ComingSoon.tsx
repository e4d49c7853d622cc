// A small holding page for routes whose real content is still to come.
import { ProductMark } from '../brand';
import { Titlebar } from '../Titlebar';

export function ComingSoon({ heading, body }: { heading: string; body: string }) {
  return (
    <>
      <Titlebar />
      <main class="coming-soon">
        <ProductMark size={40} />
        <h1>{heading}</h1>
        <p>{body}</p>
      </main>
    </>
  );
}
