// A real browser for the stand-in xdg-open: Debian's Chromium, headless, opens the sign-in URL,
// signs in with the form as a person would, and follows the service's redirect to the
// program's loopback listener. Writes where it ended and what it showed to the log.
//   node chromium-opener.mjs LOG EMAIL PASSWORD URL
import { appendFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const [log, email, password, url] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const entry = { opened: url };
try {
  const page = await browser.newPage();
  const violations = [];
  page.on('console', (m) => { if (/Content Security Policy/.test(m.text())) violations.push(m.text()); });
  await page.goto(url);
  await page.fill('input[name=email]', email);
  await page.fill('input[name=password]', password);
  await Promise.all([
    page.waitForURL((u) => u.hostname === '127.0.0.1' && u.pathname === '/cb', { timeout: 20000 }).catch(() => {}),
    page.click('button[value=signin]'),
  ]);
  await page.waitForLoadState();
  entry.landed = page.url();
  entry.text = (await page.textContent('body').catch(() => '')) ?? '';
  entry.violations = violations;
} catch (e) {
  entry.error = e.message;
} finally {
  await browser.close();
  appendFileSync(log, JSON.stringify(entry) + '\n');
}
