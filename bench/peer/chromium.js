// Starts Debian's chromium through puppeteer-core with the flags every
// comparison uses, on a fresh profile that is removed when it closes.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

// protocolTimeout bounds each call into the browser (a screenshot that never
// comes back is a failed page, not a stalled run); puppeteer's default is 180 s.
async function launch({ protocolTimeout = 180000 } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'peer-chromium-'));
  const args = [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
  ];
  // Chromium's own sandbox cannot start as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium', headless: true, args, userDataDir: profile, protocolTimeout,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try { await close(); } finally { fs.rmSync(profile, { recursive: true, force: true }); }
  };
  return browser;
}

module.exports = { launch };
