// The Chromium side of bench/formats/run.sh, one browser for every job.
//   node chromium.js < jobs.jsonl       one job a line, one JSON answer a line
// Jobs: {"kind":"viewport","url":U,"out":PNG}   a 1280 x 800 viewport shot
//       {"kind":"pdf","url":U,"out":PDF}        page.pdf on US Letter, backgrounds printed
//       {"kind":"device","url":U,"out":PNG,"device":NAME}
//           Puppeteer's emulation of the device, the probe's answer and a viewport shot
'use strict';
const readline = require('readline');
const { launch } = require('../peer/chromium');
const { KnownDevices } = require('puppeteer-core');
const { PROBE } = require('./probe');

async function run(browser, job) {
  const page = await browser.newPage();
  try {
    if (job.kind === 'device') {
      const device = KnownDevices[job.device];
      if (!device) return { error: `Puppeteer knows no device '${job.device}'` };
      await page.emulate(device);
    } else {
      await page.setViewport({ width: 1280, height: 800 });
    }
    await page.goto(job.url, { waitUntil: 'load', timeout: 120000 });
    if (job.kind === 'pdf') {
      await page.pdf({ path: job.out, format: 'letter', printBackground: true });
      return {};
    }
    const seen = await page.evaluate(PROBE);
    await page.screenshot({ path: job.out, type: 'png' });
    return { seen, viewport: job.kind === 'device' ? KnownDevices[job.device].viewport : undefined };
  } finally {
    await page.close();
  }
}

async function main() {
  const browser = await launch();
  try {
    const lines = readline.createInterface({ input: process.stdin });
    for await (const line of lines) {
      if (!line.trim()) continue;
      const job = JSON.parse(line);
      let answer;
      try {
        answer = await run(browser, job);
      } catch (error) {
        answer = { error: error.message };
      }
      console.log(JSON.stringify({ ...job, ...answer }));
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(`failed: ${error.message}`);
  process.exit(1);
});
