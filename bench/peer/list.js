// Saves every line of a list (URL<TAB>OUTPUT.jpg) with Chromium, JOBS pages
// at work at once: fullPage, JPEG quality 85, viewport 1280 x 800.
//   node list.js JOBS LIST [pages|browsers]
//   pages:    one browser with JOBS pages open (the default);
//   browsers: JOBS browsers, one page open in each.
// A page gets 60 s to load and 60 s for its screenshot, as brisvane-capture
// gets --timeout 60. Prints one JSON line: {"seconds", "pages", "failed"}.
// Exit 0 when every page was written, 2 when some failed, as brisvane-capture.
'use strict';
const fs = require('fs');
const { launch } = require('./chromium');

async function newPage(context) {
  const page = await context.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  return page;
}

// Each worker has a browser context of its own: puppeteer lets one
// screenshot at a time through per context, which would make 4 pages at
// once no faster than one.
async function worker(browser, queue, result) {
  const context = await browser.createBrowserContext();
  let page = await newPage(context);
  for (let item = queue.shift(); item; item = queue.shift()) {
    try {
      await page.goto(item.url, { waitUntil: 'load', timeout: 60000 });
      await page.screenshot({ path: item.output, fullPage: true, type: 'jpeg', quality: 85 });
      result.pages += 1;
    } catch (error) {
      result.failed.push(`${item.url}: ${error.message}`);
      // A page that timed out may still be busy: the next one gets a fresh tab.
      await page.close().catch(() => {});
      page = await newPage(context);
    }
  }
  await context.close();
}

async function main() {
  const [jobsText, listFile, how = 'pages'] = process.argv.slice(2);
  const jobs = Number(jobsText);
  if (!(jobs >= 1) || !listFile || !['pages', 'browsers'].includes(how)) {
    console.error('usage: node list.js JOBS LIST [pages|browsers]');
    process.exit(2);
  }
  const queue = fs.readFileSync(listFile, 'utf8').split('\n').filter(Boolean).map((line) => {
    const [url, output] = line.split('\t');
    return { url, output };
  });
  const browsers = [];
  const result = { pages: 0, failed: [] };
  try {
    // Started side by side, as brisvane-capture starts its workers.
    const count = how === 'browsers' ? jobs : 1;
    for (let i = 0; i < count; ++i) browsers.push(launch({ protocolTimeout: 60000 }));
    for (let i = 0; i < count; ++i) browsers[i] = await browsers[i];
    const started = process.hrtime.bigint();
    await Promise.all(Array.from({ length: jobs },
                                 (_, i) => worker(browsers[how === 'browsers' ? i : 0], queue, result)));
    result.seconds = Number(process.hrtime.bigint() - started) / 1e9;
  } finally {
    await Promise.all(browsers.map((browser) => Promise.resolve(browser).then((b) => b.close()).catch(() => {})));
  }
  for (const failure of result.failed) console.error(`failed: ${failure}`);
  console.log(JSON.stringify({ seconds: result.seconds, pages: result.pages, failed: result.failed.length }));
  process.exit(result.failed.length ? 2 : 0);
}

main().catch((error) => {
  console.error(`failed: ${error.message}`);
  process.exit(1);
});
