// For cases that hold the chord over a recording: the pill reports each state it shows, the
// console reports its error banners and the length of each take it sends for clean-up
// ({take: ms}), so a case can tell a whole hold from a take cut short.
if (window.__voxlet.window.label === 'overlay') {
  const watch = () => {
    const pill = document.querySelector('.pill');
    if (!pill) return;
    new MutationObserver(() => window.__voxlet.testReport({ pill: pill.dataset.state }))
      .observe(pill, { attributes: true, attributeFilter: ['data-state'] });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch); else watch();
}
if (window.__voxlet.window.label === 'main') {
  const watch = () => new MutationObserver(() => {
    for (const b of document.querySelectorAll('.banner')) window.__voxlet.testReport({ banner: b.textContent });
  }).observe(document.body, { childList: true, subtree: true, characterData: true });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch); else watch();
  const fetchBefore = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const path = new URL(typeof input === 'string' ? input : input.url, location.href).pathname;
    if (path === '/api/clean' && init && typeof init.body === 'string') {
      try { window.__voxlet.testReport({ take: JSON.parse(init.body).speechMs }); } catch {}
    }
    return fetchBefore(input, init);
  };
}
