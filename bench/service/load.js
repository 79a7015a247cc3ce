// The clients of a capture service: CLIENTS at once, each asking for the
// next page of the list as soon as its last answer is in, over persistent
// connections.
//   node load.js BASE URLS CLIENTS [--warm N] [--rounds R] [--token FILE] [--query Q]
// BASE is the service ("http://127.0.0.1:8080"), URLS a file of page
// addresses, a line each. First --warm N requests (the list's first N
// pages, CLIENTS at once) that are not timed: both sides are measured warm.
// Then the whole list --rounds times over, timed. An answer counts when it
// is a 200 whose body is a JPEG. Prints one JSON line: requests, failed,
// seconds, requests per second, median, 99th percentile and mean latency
// (seconds), and each page's median latency.
'use strict';
const fs = require('fs');
const http = require('http');

function parse(argv) {
  const [base, urlsFile, clientsText, ...rest] = argv;
  const options = { base, urlsFile, clients: Number(clientsText), warm: 0, rounds: 1, token: '', query: '' };
  for (let i = 0; i < rest.length; i += 2) {
    const [name, value] = [rest[i], rest[i + 1]];
    if (name === '--warm') options.warm = Number(value);
    else if (name === '--rounds') options.rounds = Number(value);
    else if (name === '--token') options.token = fs.readFileSync(value, 'utf8').trim();
    else if (name === '--query') options.query = value;
    else throw new Error(`unknown option ${name}`);
  }
  if (!base || !urlsFile || !(options.clients >= 1)) {
    throw new Error('usage: node load.js BASE URLS CLIENTS [--warm N] [--rounds R] [--token FILE] [--query Q]');
  }
  return options;
}

function ask(agent, options, url) {
  const target = new URL(`/capture?url=${encodeURIComponent(url)}${options.query}`, options.base);
  const headers = options.token ? { Authorization: `Bearer ${options.token}` } : {};
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    const request = http.get(target, { agent, headers, timeout: 120000 }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        const body = Buffer.concat(chunks);
        const seconds = Number(process.hrtime.bigint() - started) / 1e9;
        const ok = response.statusCode === 200 && body[0] === 0xff && body[1] === 0xd8;
        resolve({ url, ok, seconds, why: ok ? '' : `${response.statusCode} ${body.toString().slice(0, 200)}` });
      });
    });
    request.on('error', (error) => {
      resolve({ url, ok: false, seconds: Number(process.hrtime.bigint() - started) / 1e9, why: error.message });
    });
  });
}

async function run(agent, options, urls) {
  const queue = [...urls];
  const results = [];
  await Promise.all(Array.from({ length: options.clients }, async () => {
    for (let url = queue.shift(); url !== undefined; url = queue.shift()) results.push(await ask(agent, options, url));
  }));
  return results;
}

function quantile(sorted, q) {
  if (!sorted.length) return null;
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function main() {
  const options = parse(process.argv.slice(2));
  const urls = fs.readFileSync(options.urlsFile, 'utf8').split('\n').filter(Boolean);
  const agent = new http.Agent({ keepAlive: true, maxSockets: options.clients });
  if (options.warm > 0) await run(agent, options, urls.slice(0, options.warm));
  const timed = [];
  for (let round = 0; round < options.rounds; ++round) timed.push(...urls);
  const started = process.hrtime.bigint();
  const results = await run(agent, options, timed);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  agent.destroy();
  const latencies = results.filter((r) => r.ok).map((r) => r.seconds).sort((a, b) => a - b);
  const failed = results.filter((r) => !r.ok);
  for (const failure of failed.slice(0, 5)) console.error(`failed: ${failure.url}: ${failure.why}`);
  const perPage = {};
  for (const result of results.filter((r) => r.ok)) (perPage[result.url] = perPage[result.url] || []).push(result.seconds);
  for (const url of Object.keys(perPage)) perPage[url] = median(perPage[url]);
  console.log(JSON.stringify({
    clients: options.clients,
    requests: results.length,
    failed: failed.length,
    seconds,
    rps: latencies.length / seconds,
    p50: latencies.length ? median(latencies) : null,
    p99: quantile(latencies, 0.99),
    mean: latencies.length ? latencies.reduce((a, b) => a + b, 0) / latencies.length : null,
    pages: perPage,
  }));
}

main().catch((error) => {
  console.error(`failed: ${error.message}`);
  process.exit(1);
});
