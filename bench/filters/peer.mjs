// capture-website as a user runs it, on Debian's chromium: its ad blocking
// (on by default) and its hiding of elements, the picture to a file.
import captureWebsite from 'capture-website';
const [url, file, ...flags] = process.argv.slice(2);
const started = Date.now();
try {
  await captureWebsite.file(url, file, {
    fullPage: true, type: 'png', width: 1280, height: 800, overwrite: true,
    blockAds: !flags.includes('--no-block'),
    launchOptions: { executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] },
  });
  console.log(`ok ${Date.now() - started} ms`);
} catch (error) {
  console.log(`failed ${Date.now() - started} ms: ${error.message.split('\n')[0]}`);
}
