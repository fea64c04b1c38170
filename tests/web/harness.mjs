// The browser tests' harness: the built site served on this machine, headless Chromium driven
// through puppeteer-core, and helpers that read the page's canvas and the machine's own state.
//
// QUORVANE_WEB_DIST names the site (build-web/dist), QUORVANE_WEB_PACKAGES the directory that
// ./test installed this folder's package.json into (npm ci), QUORVANE_CHROMIUM a browser other
// than the one on PATH, QUORVANE_NATIVE_PROGRAM the native program to compare with.
import { spawn } from 'node:child_process';
import { accessSync, constants, cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { inflateSync } from 'node:zlib';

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

// Serves the site at the server's root, or a copy of it without the files in `leaveOut`, with
// the files of `add` ({ name: text }), or under the path `under`.
export async function serveSite({ leaveOut = [], add = {}, under = '' } = {}) {
    let root = dist, copy = null;
    if (leaveOut.length || Object.keys(add).length || under) {
        copy = mkdtempSync(join(tmpdir(), 'quorvane-site-'));
        cpSync(dist, join(copy, under), {
            recursive: true, filter: (src) => !leaveOut.some((n) => src.endsWith(`/${n}`)),
        });
        for (const [name, text] of Object.entries(add)) writeFileSync(join(copy, under, name), text);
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

// What went wrong on the page: its error line, uncaught exceptions, failed requests, anything
// its Content-Security-Policy refused.
async function watchProblems(page) {
    const problems = [];
    await page.exposeFunction('quorvaneRefused', (what) => problems.push(`refused by the policy: ${what}`));
    await page.evaluateOnNewDocument(() => {
        document.addEventListener('securitypolicyviolation',
                                  (e) => globalThis.quorvaneRefused(`${e.violatedDirective} ${e.blockedURI}`));
    });
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
    return problems;
}

// A phone held upright: its screen in CSS pixels, touch, and a finger as its pointer.
export const Phone = Object.freeze({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 3 });

// ready: wait for the page's script to have run; viewport: the page's size and kind of screen;
// early: a function run in the page before any of its own scripts.
export async function openPage(browser, url, { ready = true, viewport = null, early = null } = {}) {
    const page = await browser.newPage();
    page.problems = await watchProblems(page);
    if (viewport) await page.setViewport(viewport);
    if (early) await page.evaluateOnNewDocument(early);
    // Text row r (1..25) of the text screen on the canvas, as the machine holds it.
    await page.evaluateOnNewDocument(() => {
        globalThis.machineTextRow = (r) => {
            const m = globalThis.quorvanePage.module;
            const at = m._quorvane_text_row(r);
            let end = at;
            while (m.HEAPU8[end]) ++end;
            return new TextDecoder().decode(m.HEAPU8.subarray(at, end));
        };
    });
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

// ---- The native program, to compare with ----------------------------------------------------

// The native program of this source tree: QUORVANE_NATIVE_PROGRAM (./test's build/quorvane).
export function nativeProgram() {
    const path = process.env.QUORVANE_NATIVE_PROGRAM;
    if (!path || !executable(path))
        throw new Error(`no native program at ${path ?? '(QUORVANE_NATIVE_PROGRAM not set)'}: ` +
                        'build it first (cmake --build build --target quorvane)');
    return path;
}

// The native program's environment: `env` and nothing of this process's display, sound or
// settings.
function nativeEnvironment(env) {
    const base = { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: process.env.HOME ?? '/',
                   SDL_AUDIODRIVER: 'dummy', QUORVANE_DISPLAY: 'none' };
    return { ...base, ...env };
}

// Runs the native program with `env` (and `args` after its two unread parameters) and resolves
// to { code, stdout, stderr }.
export function runNative(env, args = []) {
    return new Promise((done, failed) => {
        const child = spawn(nativeProgram(), ['x', 'x', ...args],
                            { env: nativeEnvironment(env), stdio: ['ignore', 'pipe', 'pipe'] });
        const out = [], err = [];
        child.stdout.on('data', (d) => out.push(d));
        child.stderr.on('data', (d) => err.push(d));
        child.on('error', failed);
        child.on('close', (code) => done({
            code, stdout: Buffer.concat(out).toString(), stderr: Buffer.concat(err).toString(),
        }));
    });
}

// A PNG-directory recording of the native program's run with `env`: { dir, frames, remove() },
// frames the lines of its frames.txt as { index, time (BigInt ns), position, row } (position and
// row null before the music reports any).
export async function recordNatively(env, args = []) {
    const dir = mkdtempSync(join(tmpdir(), 'quorvane-native-'));
    const run = await runNative({ ...env, QUORVANE_RECORD: dir }, args);
    if (run.code !== 0) {
        rmSync(dir, { recursive: true, force: true });
        throw new Error(`the native recording ends with ${run.code}: ${run.stderr}`);
    }
    const frames = readFileSync(join(dir, 'frames.txt'), 'utf8').split('\n')
        .filter((line) => line && !line.startsWith('#'))
        .map((line) => {
            const [index, time, position, row] = line.split(' ');
            return {
                index: Number(index), time: BigInt(time),
                position: position === '-' ? null : Number(position),
                row: row === '-' ? null : Number(row),
            };
        });
    return { dir, frames, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// The recording's frame `index` as 0xRRGGBB pixels: { width, height, pixels (Uint32Array) }. Reads
// what the recorder writes: 8-bit RGB or palette images, not interlaced.
export function readPngFrame(dir, index) {
    const bytes = readFileSync(join(dir, `frame${String(index).padStart(6, '0')}.png`));
    let width = 0, height = 0, type = 0, palette = null;
    const data = [];
    for (let at = 8; at < bytes.length;) {
        const length = bytes.readUInt32BE(at);
        const kind = bytes.toString('latin1', at + 4, at + 8);
        const body = bytes.subarray(at + 8, at + 8 + length);
        if (kind === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            type = body[9];
            if (body[8] !== 8 || (type !== 2 && type !== 3) || body[12] !== 0)
                throw new Error('a PNG the recorder does not write');
        } else if (kind === 'PLTE') {
            palette = body;
        } else if (kind === 'IDAT') {
            data.push(body);
        }
        at += 12 + length;
    }
    const channels = type === 2 ? 3 : 1;
    const line = width * channels;
    const raw = inflateSync(Buffer.concat(data));
    const rows = new Uint8Array(line * height);
    // The five row filters of the PNG format, each against the row above and the pixel before.
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (line + 1)];
        const src = raw.subarray(y * (line + 1) + 1, (y + 1) * (line + 1));
        const out = rows.subarray(y * line, (y + 1) * line);
        const up = (x) => (y > 0 ? rows[(y - 1) * line + x] : 0);
        for (let x = 0; x < line; ++x) {
            const left = x >= channels ? out[x - channels] : 0;
            const upLeft = x >= channels ? up(x - channels) : 0;
            let predicted = 0;
            if (filter === 1) predicted = left;
            else if (filter === 2) predicted = up(x);
            else if (filter === 3) predicted = (left + up(x)) >> 1;
            else if (filter === 4) {
                const p = left + up(x) - upLeft;
                const [a, b, c] = [Math.abs(p - left), Math.abs(p - up(x)), Math.abs(p - upLeft)];
                predicted = a <= b && a <= c ? left : b <= c ? up(x) : upLeft;
            }
            out[x] = (src[x] + predicted) & 0xFF;
        }
    }
    const pixels = new Uint32Array(width * height);
    for (let i = 0; i < pixels.length; ++i) {
        const [r, g, b] = type === 2 ? rows.subarray(3 * i, 3 * i + 3)
                                     : palette.subarray(3 * rows[i], 3 * rows[i] + 3);
        pixels[i] = r << 16 | g << 8 | b;
    }
    return { width, height, pixels };
}

// The recording's audio.wav: { rate, channels, samples (Int16Array, interleaved) }.
export function readWav(dir) {
    const bytes = readFileSync(join(dir, 'audio.wav'));
    let rate = 0, channels = 0, samples = null;
    for (let at = 12; at + 8 <= bytes.length;) {
        const kind = bytes.toString('latin1', at, at + 4);
        const length = bytes.readUInt32LE(at + 4);
        if (kind === 'fmt ') {
            channels = bytes.readUInt16LE(at + 10);
            rate = bytes.readUInt32LE(at + 12);
        } else if (kind === 'data') {
            const body = bytes.subarray(at + 8, at + 8 + Math.min(length, bytes.length - at - 8));
            samples = new Int16Array(body.buffer.slice(body.byteOffset, body.byteOffset + (body.length & ~1)));
        }
        at += 8 + length + (length & 1);
    }
    return { rate, channels, samples };
}

// ---- The page's own view ------------------------------------------------------------------------

// The canvas as 0xRRGGBB pixels: { width, height, pixels (Uint32Array) }, drawn from the newest
// frame first.
export async function readCanvas(page) {
    const { width, height, data } = await page.evaluate(() => {
        globalThis.quorvanePage.screen.draw();
        const c = document.getElementById('screen');
        const rgba = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let text = '';
        for (let i = 0; i < rgba.length; i += 0x8000)
            text += String.fromCharCode.apply(null, rgba.subarray(i, i + 0x8000));
        return { width: c.width, height: c.height, data: btoa(text) };
    });
    const rgba = Buffer.from(data, 'base64');
    const pixels = new Uint32Array(width * height);
    for (let i = 0; i < pixels.length; ++i)
        pixels[i] = rgba[4 * i] << 16 | rgba[4 * i + 1] << 8 | rgba[4 * i + 2];
    return { width, height, pixels };
}

// The mix the machine kept (quorvanePage.test.mixSeconds): { rate, channels, streamStart (BigInt
// ns), samples (Int16Array) }.
export async function readKeptMix(page) {
    const kept = await page.evaluate(() => {
        const m = globalThis.quorvanePage.module;
        const channels = m._quorvane_mix_channels();
        const bytes = m.HEAPU8.subarray(m._quorvane_mix_samples(),
                                        m._quorvane_mix_samples() + 2 * channels * m._quorvane_mix_frames());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000)
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return { rate: m._quorvane_mix_rate(), channels, streamStart: m._quorvane_mix_stream_start(),
                 data: btoa(text) };
    });
    const bytes = Buffer.from(kept.data, 'base64');
    return {
        rate: kept.rate, channels: kept.channels, streamStart: BigInt(kept.streamStart),
        samples: new Int16Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)),
    };
}

// Text row `row` (1..25) of the text screen on the canvas, as the machine holds it.
export async function textRow(page, row) {
    return page.evaluate((r) => globalThis.machineTextRow(r), row);
}

// A setup screen on the canvas: its title (row 5) and the item shown selected (the row of the list
// whose first cell is black on the canvas, as only the selected item is), as the machine's text
// screen has them; null while the canvas shows no text screen.
export async function menuState(page) {
    return page.evaluate(() => {
        const q = globalThis.quorvanePage;
        q.screen.draw();
        const canvas = document.getElementById('screen');
        if (!q.module || canvas.width !== 640 || q.module._quorvane_frame_kind() !== 0) return null;
        const row = globalThis.machineTextRow;
        const context = canvas.getContext('2d');
        let selected = null;
        for (let r = 7; r <= 20; ++r) {
            const [red, green, blue] = context.getImageData(75, (r - 1) * 16 + 8, 1, 1).data;
            if (red + green + blue === 0) selected = row(r).slice(10, 71).trim();
        }
        return { title: row(5).slice(7, 73).trim(), selected };
    });
}

// Waits for the setup screen `title` with `selected` selected.
export async function waitForMenu(page, title, selected, { timeout = 10000 } = {}) {
    const end = Date.now() + timeout;
    let state = null;
    for (;;) {
        state = await menuState(page);
        if (state?.title === title && state.selected === selected) return;
        if (Date.now() > end)
            throw new Error(`timed out waiting for "${title}" with "${selected}" selected; the ` +
                            `canvas shows ${JSON.stringify(state)}`);
        await new Promise((r) => setTimeout(r, 50));
    }
}
