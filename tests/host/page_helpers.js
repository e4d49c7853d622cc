// What the cases' page scripts share, injected into every page after ready.js as
// window.__vxtest, so a case's own script says only what is particular to it:
//   main                      true in the console page (the "main" window)
//   report(probe, data)       a report {probe, ...data} for the case to wait on
//   guard(probe, fn)          fn wrapped so that an exception in it becomes a report
//                             {probe: "page-error", in: probe, message} instead of vanishing in
//                             the page; lib.sh's waits fail the case at once on such a report
//   watch(probe, read, ms)    calls read() every ms (100) and reports what it returns each time
//                             that changes (null: nothing to report yet)
//   micNeverAnswers()         the page's microphone request stays pending (no device here)
//   idleAfterRelease(ms)      each ptt-release is answered with flow-idle after ms, as a finished
//                             round does
//   insertOnRelease(rounds)   each ptt-release asks the host to insert the next round: a text or
//                             {text, ...insert_text's other arguments}; reports {step: "inserted",
//                             text} or {step: "insert-failed", error}; a release past the
//                             last round is the case's fault (a "page-error")
//   insertEachRelease(text)   every ptt-release inserts text, with the same reports
//   openTab(name)             clicks the console's sidebar button of that name
//   settingRow(name)          the Settings row whose title is name, or null
//   watchPill()               in the pill's page: reports {pill: its state, shows: its visible
//                             text} at each change of its state
//   watchBanners()            in the console's page: reports {banner: its text} for every banner
//                             shown, at each change of the page
//   values                    what the case passed with vx_page_values NAME=VALUE (strings)
{
  const v = window.__voxlet;
  const report = (probe, data) => v.testReport({ probe, ...data });
  const guard = (probe, fn) => (...args) => {
    try {
      return fn(...args);
    } catch (error) {
      report('page-error', { in: probe, message: `${error}${error && error.stack ? ` at ${error.stack.split('\n')[0]}` : ''}` });
      return undefined;
    }
  };
  const whenReady = (f) => (document.readyState === 'loading' ? document.addEventListener('DOMContentLoaded', f) : f());
  const insert = (args) => v.invoke('insert_text', args).then(() => v.testReport({ step: 'inserted', text: args.text }),
    (error) => v.testReport({ step: 'insert-failed', error: String(error) }));
  window.__vxtest = {
    main: v.window.label === 'main',
    values: {},
    report,
    guard,
    watch(probe, read, ms = 100) {
      let last;
      const tick = guard(probe, () => {
        const state = read();
        if (state === null || state === undefined) return;
        const text = JSON.stringify(state);
        if (text !== last) {
          last = text;
          report(probe, state);
        }
      });
      return setInterval(tick, ms);
    },
    micNeverAnswers() {
      navigator.mediaDevices.getUserMedia = () => new Promise(() => {});
    },
    idleAfterRelease(ms) {
      v.listen('ptt-release', () => setTimeout(() => v.emit('flow-idle', { ms }), ms));
    },
    insertOnRelease(rounds) {
      let next = 0;
      v.listen('ptt-release', guard('insert', () => {
        if (next >= rounds.length) throw new Error(`release ${next + 1} came, but the case gave ${rounds.length} rounds`);
        const round = rounds[next++];
        insert(typeof round === 'string' ? { text: round } : round);
      }));
    },
    insertEachRelease(text) {
      v.listen('ptt-release', () => insert({ text }));
    },
    openTab(name) {
      [...document.querySelectorAll('.sidebar button')].find((b) => b.textContent.trim() === name)?.click();
    },
    settingRow(name) {
      return [...document.querySelectorAll('.setting-row')].find((r) => r.querySelector('strong')?.textContent === name) ?? null;
    },
    watchPill() {
      const watch = guard('pill', () => {
        const pill = document.querySelector('.pill');
        const shown = () => [...pill.children].filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.textContent).join('').trim();
        new MutationObserver(() => v.testReport({ pill: pill.dataset.state, shows: shown() }))
          .observe(pill, { attributes: true, attributeFilter: ['data-state'] });
      });
      whenReady(watch);
    },
    watchBanners() {
      whenReady(() => new MutationObserver(() => {
        for (const b of document.querySelectorAll('.banner')) v.testReport({ banner: b.textContent });
      }).observe(document.body, { childList: true, subtree: true, characterData: true }));
    },
  };
}
