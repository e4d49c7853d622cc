// For cases that hold the chord over a recording: the pill reports each state it shows, the
// console reports its error banners and the length of each take it sends for clean-up
// ({take: ms}), so a case can tell a whole hold from a take cut short.
if (window.__voxlet.window.label === 'overlay') window.__vxtest.watchPill();
if (window.__vxtest.main) {
  window.__vxtest.watchBanners();
  const fetchBefore = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const path = new URL(typeof input === 'string' ? input : input.url, location.href).pathname;
    if (path === '/api/clean' && init && typeof init.body === 'string') {
      try { window.__voxlet.testReport({ take: JSON.parse(init.body).speechMs }); } catch {}
    }
    return fetchBefore(input, init);
  };
}
