// Chromium's side of the survey: every page of a list saved by one browser,
// each in a fresh context (nothing kept between pages), as bench/peer/shot.js
// saves one: a 1280 × 800 window, the load event, the full-page capture, here
// as PNG (no JPEG noise in the comparison). Between the load and the capture
// it waits for the page's web fonts (document.fonts.ready): at the load event
// a font with font-display: swap may still be on its way, and whether the
// capture shows the text in its fallback face is then a race, not the page.
// CHROMIUM_WAIT=MS waits MS more, to see the page once its timers, fetches
// and animations are done.
//   node shots.js LIST OUT-DIR [WIDTH]
// LIST: lines NAME<TAB>URL. Writes OUT-DIR/NAME.chromium.png and prints a JSON
// line a page: {name, seconds, height (the document's, as Chromium laid it
// out), error}. When the full-page capture fails or comes back empty (it does
// above 65 535 rows) the first screen alone is kept as NAME.chromium-top.png,
// so that the page's top can still be compared.
'use strict';
const fs = require('fs');
const path = require('path');
const { launch } = require('../../peer/chromium');

const wait = Number(process.env.CHROMIUM_WAIT || 0);

async function one(browser, name, url, out, width) {
  const context = await browser.createBrowserContext();
  const result = { name, seconds: null, height: null, error: null };
  try {
    const page = await context.newPage();
    await page.setViewport({ width, height: 800 });
    const started = process.hrtime.bigint();
    await page.goto(url, { waitUntil: 'load', timeout: 60000 });
    await page.evaluate(() => document.fonts.ready.then(() => true));
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    const file = path.join(out, `${name}.chromium.png`);
    try {
      await page.screenshot({ path: file, fullPage: true, type: 'png' });
    } catch (error) {
      result.error = error.message.split('\n')[0];
    }
    result.seconds = Number(process.hrtime.bigint() - started) / 1e9;
    result.height = await page.evaluate(() => Math.max(
      document.documentElement.scrollHeight, document.body ? document.body.scrollHeight : 0));
    if (!fs.existsSync(file) || fs.statSync(file).size === 0) {
      result.error = result.error || 'empty full-page capture';
      await page.screenshot({ path: path.join(out, `${name}.chromium-top.png`), type: 'png' });
    }
  } catch (error) {
    result.error = error.message.split('\n')[0];
  } finally {
    await context.close().catch(() => {});
  }
  return result;
}

async function main() {
  const [list, out, width = '1280'] = process.argv.slice(2);
  if (!list || !out) {
    console.error('usage: node shots.js LIST OUT-DIR [WIDTH]');
    process.exit(2);
  }
  const pages = fs.readFileSync(list, 'utf8').split('\n').filter(Boolean).map((l) => l.split('\t'));
  const browser = await launch();
  try {
    for (const [name, url] of pages) {
      console.log(JSON.stringify(await one(browser, name, url, out, Number(width))));
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(`failed: ${error.message}`);
  process.exit(1);
});
