// The font table's Chromium side: loads the measuring page in Debian's
// chromium (headless, 1280 x 800, the peer's flags) and prints its figures
// as one JSON line, as the page itself sends them to our engine, each name
// with the faces Chromium drew its line in, as its DevTools protocol reports
// them (CSS.getPlatformFontsForNode), the most used first.
//   node chromium.js URL
'use strict';
const { launch } = require('../peer/chromium');

async function main() {
  const [url] = process.argv.slice(2);
  if (!url) {
    console.error('usage: node chromium.js URL');
    process.exit(2);
  }
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    await page.goto(url, { waitUntil: 'load', timeout: 60000 });
    await page.evaluate(() => document.fonts.ready);
    const rows = await page.evaluate(() => window.measure());
    const cdp = await page.createCDPSession();
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: 'div[data-label] > span' });
    const { nodeIds: boldIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: 'div[data-label] > div > span' });
    const faceOf = async (nodeId) => {
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      fonts.sort((a, b) => b.glyphCount - a.glyphCount);
      return fonts.map((f) => f.postScriptName || f.familyName).join(' + ');
    };
    for (let i = 0; i < rows.length; ++i) {
      rows[i].platformFace = await faceOf(nodeIds[i]);
      rows[i].platformBold = await faceOf(boldIds[i]);
    }
    const spacing = await page.evaluate(() => window.spacing());
    console.log(JSON.stringify({ names: rows, spacing }));
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(`failed: ${error.message}`);
  process.exit(1);
});
