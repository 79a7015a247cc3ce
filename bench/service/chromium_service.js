// A warm Chromium capture service of the bench's own, as a browser pool
// behind HTTP is run: puppeteer-core, POOL pages kept open, each request
// given the next free one.
//   node chromium_service.js PORTFILE POOL [pages|browsers]
//   pages:    one browser, POOL pages (each in a browser context of its own:
//             puppeteer lets one screenshot at a time through per context);
//   browsers: POOL browsers, a page each.
// GET /capture?url=URL[&quality=Q] answers the page's full-page JPEG
// (viewport 1280 x 800, goto until load, quality 85 unless asked), or 422
// with the error's text; GET /healthz 200. Listens on 127.0.0.1, a free
// port, written to PORTFILE once every page is open. Ends on SIGTERM.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const { launch } = require(path.join(__dirname, '..', 'peer', 'chromium'));

async function newPage(context) {
  const page = await context.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  return page;
}

async function main() {
  const [portFile, poolText, how = 'pages'] = process.argv.slice(2);
  const pool = Number(poolText);
  if (!portFile || !(pool >= 1) || !['pages', 'browsers'].includes(how)) {
    console.error('usage: node chromium_service.js PORTFILE POOL [pages|browsers]');
    process.exit(2);
  }
  const count = how === 'browsers' ? pool : 1;
  const browsers = await Promise.all(Array.from({ length: count }, () => launch({ protocolTimeout: 60000 })));
  const slots = await Promise.all(Array.from({ length: pool }, async (_, i) => {
    const context = await browsers[how === 'browsers' ? i : 0].createBrowserContext();
    return { context, page: await newPage(context) };
  }));
  const free = [...slots];
  const waiting = [];
  const take = () => new Promise((resolve) => {
    if (free.length) resolve(free.pop());
    else waiting.push(resolve);
  });
  const give = (slot) => {
    if (waiting.length) waiting.shift()(slot);
    else free.push(slot);
  };

  const server = http.createServer(async (request, response) => {
    const asked = new URL(request.url, 'http://localhost');
    if (asked.pathname === '/healthz') {
      response.writeHead(200).end('ready\n');
      return;
    }
    const url = asked.searchParams.get('url');
    if (asked.pathname !== '/capture' || !url) {
      response.writeHead(404).end();
      return;
    }
    const quality = Number(asked.searchParams.get('quality') || 85);
    const slot = await take();
    let gone = false;
    request.on('close', () => { gone = !response.writableEnded; });
    try {
      await slot.page.goto(url, { waitUntil: 'load', timeout: 60000 });
      const image = await slot.page.screenshot({ fullPage: true, type: 'jpeg', quality });
      response.writeHead(200, { 'Content-Type': 'image/jpeg', 'Content-Length': image.length });
      response.end(image);
    } catch (error) {
      const body = JSON.stringify({ status: 422, reason: error.message });
      if (!gone) response.writeHead(422, { 'Content-Type': 'application/json' }).end(body);
      // A page that failed may still be busy: the next request gets a fresh one.
      await slot.page.close().catch(() => {});
      slot.page = await newPage(slot.context);
    }
    give(slot);
  });
  server.keepAliveTimeout = 120000;
  server.listen(0, '127.0.0.1', () => {
    fs.writeFileSync(`${portFile}.tmp`, `${server.address().port}\n`);
    fs.renameSync(`${portFile}.tmp`, portFile);
  });
  const end = async () => {
    server.close();
    await Promise.all(browsers.map((browser) => browser.close().catch(() => {})));
    process.exit(0);
  };
  process.on('SIGTERM', end);
  process.on('SIGINT', end);
}

main().catch((error) => {
  console.error(`failed: ${error.message}`);
  process.exit(1);
});
