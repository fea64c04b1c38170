// The browser tests' harness: the built site served on this machine, headless Chromium driven
// through puppeteer-core, and helpers that read the page's canvas and the machine's own state.
//
// QUORVANE_WEB_DIST names the site (build-web/dist), QUORVANE_WEB_PACKAGES the directory that
// ./test installed this folder's package.json into (npm ci), QUORVANE_CHROMIUM a browser other
// than the one on PATH.
import { accessSync, constants, cpSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';

import { serve } from '../../tools/webserve.mjs';

export const dist = process.env.QUORVANE_WEB_DIST;

const BrowserNames = ['chromium-headless-shell', 'chromium', 'chromium-browser', 'google-chrome'];

function executable(path) {
    try {
        accessSync(path, constants.X_OK);
        return true;
    } catch {
        return false;
    }
}

// The browser to test with: QUORVANE_CHROMIUM, or the first of BrowserNames on PATH.
export function findBrowser() {
    if (process.env.QUORVANE_CHROMIUM) return process.env.QUORVANE_CHROMIUM;
    for (const name of BrowserNames)
        for (const dir of (process.env.PATH ?? '').split(delimiter))
            if (dir && executable(join(dir, name))) return join(dir, name);
    return null;
}

function puppeteer() {
    const packages = process.env.QUORVANE_WEB_PACKAGES;
    if (!packages) throw new Error('QUORVANE_WEB_PACKAGES is not set');
    return createRequire(join(resolve(packages), 'package.json'))('puppeteer-core');
}

export async function launchBrowser() {
    const path = findBrowser();
    if (!path) throw new Error('no Chromium found');
    const userDataDir = mkdtempSync(join(tmpdir(), 'quorvane-chromium-'));
    const args = [
        // Nothing but the page's own traffic: this machine's network is closed.
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--disable-quic', '--no-first-run', '--disable-gpu',
    ];
    // Chromium refuses to start as root with its sandbox on.
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    const browser = await puppeteer().launch({
        executablePath: path,
        headless: path.endsWith('headless-shell') ? 'shell' : true,
        userDataDir,
        args,
        defaultViewport: { width: 1024, height: 768 },
    });
    browser.on('disconnected', () => rmSync(userDataDir, { recursive: true, force: true }));
    return browser;
}

// Serves the site at the server's root, or a copy of it without the files in `leaveOut`, or
// under the path `under`.
export async function serveSite({ leaveOut = [], under = '' } = {}) {
    let root = dist, copy = null;
    if (leaveOut.length || under) {
        copy = mkdtempSync(join(tmpdir(), 'quorvane-site-'));
        cpSync(dist, join(copy, under), {
            recursive: true, filter: (src) => !leaveOut.some((n) => src.endsWith(`/${n}`)),
        });
        root = copy;
    }
    const site = await serve(root);
    return {
        url: site.url + (under ? `${under}/` : ''),
        close: () => {
            site.server.close();
            if (copy) rmSync(copy, { recursive: true, force: true });
        },
    };
}

// What went wrong on the page: its error line, uncaught exceptions, failed requests.
function watchProblems(page) {
    const problems = [];
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
    return problems;
}

// ready: wait for the page's script to have run.
export async function openPage(browser, url, { ready = true } = {}) {
    const page = await browser.newPage();
    page.problems = watchProblems(page);
    await page.goto(url, { waitUntil: 'load' });
    if (ready) await page.waitForFunction(() => globalThis.quorvanePage !== undefined);
    return page;
}

// The page's error line, or null while it shows none.
export async function errorLine(page) {
    return page.evaluate(() => {
        const e = document.getElementById('error');
        return e.hidden ? null : e.textContent;
    });
}

// Waits for fn (evaluated in the page) to return a truthy value; fails at once, with the page's
// own words, when the page shows an error.
export async function waitFor(page, fn, { timeout = 20000, what = 'the page' } = {}, ...args) {
    const end = Date.now() + timeout;
    for (;;) {
        const line = await errorLine(page);
        if (line !== null) throw new Error(`the page shows an error: ${line}`);
        const value = await page.evaluate(fn, ...args);
        if (value) return value;
        if (Date.now() > end) {
            const extra = page.problems.length ? ` (${page.problems.join('; ')})` : '';
            throw new Error(`timed out waiting for ${what}${extra}`);
        }
        await new Promise((r) => setTimeout(r, 50));
    }
}

// Clicks the start overlay and waits for the first frame on the canvas; returns the time it
// took in ms.
export async function startShow(page) {
    const started = Date.now();
    await page.click('#start');
    await waitFor(page, () => globalThis.quorvanePage.screen.drawn > 0, { what: 'the first frame' });
    return Date.now() - started;
}

// The machine's own view and the canvas, read in one turn of the page so that both show the same
// frame: the canvas's size, the kind of frame, and for each point the canvas's pixel and the
// machine's (0xRRGGBB).
export async function readScreen(page, points) {
    return page.evaluate((pts) => {
        const q = globalThis.quorvanePage;
        q.screen.draw();
        const canvas = document.getElementById('screen');
        const image = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        const m = q.module;
        const at = (x, y) => {
            const i = (y * canvas.width + x) * 4;
            return image.data[i] << 16 | image.data[i + 1] << 8 | image.data[i + 2];
        };
        return {
            width: canvas.width,
            height: canvas.height,
            kind: m._quorvane_frame_kind(),
            frames: m._quorvane_frames(),
            points: pts.map(([x, y]) => ({ x, y, canvas: at(x, y), machine: m._quorvane_pixel(x, y) >>> 0 })),
            distinct: new Set(Array.from({ length: 200 }, (_, k) => at((k * 37) % canvas.width, (k * 53) % canvas.height))).size,
        };
    }, points);
}
