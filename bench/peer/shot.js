// One whole-page JPEG through Chromium, timed from "go" to the file written.
//   node shot.js URL OUTPUT.jpg [WIDTH]
// Prints one JSON line: {"seconds": go to written, "launch": browser start}.
'use strict';
const { launch } = require('./chromium');

async function main() {
  const [url, output, width = '1250'] = process.argv.slice(2);
  if (!url || !output) {
    console.error('usage: node shot.js URL OUTPUT.jpg [WIDTH]');
    process.exit(2);
  }
  let started = process.hrtime.bigint();
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: Number(width), height: 800 });
    const launchSeconds = Number(process.hrtime.bigint() - started) / 1e9;
    started = process.hrtime.bigint();
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    await page.screenshot({ path: output, fullPage: true, type: 'jpeg', quality: 85 });
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    console.log(JSON.stringify({ seconds, launch: launchSeconds }));
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(`failed: ${error.message}`);
  process.exit(1);
});
