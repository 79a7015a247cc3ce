// What a page sees of its device and how it is laid out: the one script both
// sides run in the page (brisvane-capture through --script, which sends it
// to the bench's server; Chromium through page.evaluate, which returns it).
'use strict';
const PROBE = `(() => {
  const root = document.documentElement;
  return {
    innerWidth, innerHeight, devicePixelRatio,
    userAgent: navigator.userAgent,
    touch: 'ontouchstart' in window,
    maxTouchPoints: navigator.maxTouchPoints,
    scrollWidth: root.scrollWidth,
    scrollHeight: Math.max(root.scrollHeight, document.body ? document.body.scrollHeight : 0),
    viewportMeta: !!document.querySelector('meta[name="viewport"]'),
  };
})()`;
module.exports = { PROBE };
if (require.main === module) process.stdout.write(PROBE);
