// Tells the test that this page's bridge is up.
window.__voxlet.testReport('ready');
