import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchChromium, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';

let server: StaticServer;
let chrome: ChromiumHandle;
beforeAll(async () => { server = await serveDist(); chrome = await launchChromium(); });
afterAll(async () => { await chrome?.close(); await server?.close(); });

test.each(['/app/', '/overlay/', '/sign-in/', '/auth/desktop/'])('%s loads with the product title', async (route) => {
  const page = await chrome.browser.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url + route);
  expect(await page.title()).toBe('Voxlet — your voice, in writing');
  expect(errors).toEqual([]);
  await page.close();
});
