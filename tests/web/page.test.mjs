// The page in headless Chromium, around the machine that build-web/dist holds: the start
// gesture, frames on the canvas as the machine shows them, the page's keys, the sound output,
// the end and "Play again", and a page that cannot load.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import * as h from './harness.mjs';

const Shown = { Text: 0, Graphics: 1 };
const WithCard = 'ULTRASND=220,1,1,5,5';
const shots = process.env.QUORVANE_WEB_SHOTS;

let browser, site;
before(async () => {
    browser = await h.launchBrowser();
    site = await h.serveSite();
    if (shots) mkdirSync(shots, { recursive: true });
});
after(async () => {
    await browser?.close();
    site?.close();
});

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = async (page, name) => {
    if (shots) await page.screenshot({ path: join(shots, `${name}.png`) });
};

// Points over the whole frame, the lower half (the tunnel) among them.
const Points = [[0, 0], [13, 210], [97, 250], [160, 300], [222, 333], [319, 399], [40, 20], [280, 150]];

test('starts on a click, shows the setup screens and answers the page\'s keys', { timeout: 60000 }, async (t) => {
    const page = await h.openPage(browser, site.url);
    assert.equal(await page.$eval('#start', (e) => e.textContent), 'Click to start');
    assert.equal(await page.evaluate(() => globalThis.quorvanePage.running), false);

    t.diagnostic(`first frame ${await h.startShow(page)} ms after the click`);
    // ULTRASND is not set: the card screen, in text mode at the text screen's own size, on the
    // text screen's blue.
    await h.waitFor(page, () => {
        const c = document.getElementById('screen');
        const [r, g, b] = c.getContext('2d').getImageData(0, 0, 1, 1).data;
        return c.width === 640 && c.height === 400 && r === 0 && g === 0 && b === 0xAA;
    }, { what: 'the setup screen' });
    // Shown at 4:3 as large as the page allows (1024 x 768 here).
    const box = await page.$eval('#screen', (c) => { const r = c.getBoundingClientRect(); return [r.width, r.height]; });
    assert.deepEqual(box, [1024, 768]);

    const before = await h.readScreen(page, [[0, 0]]);
    assert.equal(before.kind, Shown.Text);
    assert.ok(before.distinct > 2, 'the text screen shows more than a blank');
    const picture = () => page.evaluate(() => document.getElementById('screen').toDataURL());
    const menu = await picture();
    await page.keyboard.press('ArrowDown');
    await h.waitFor(page, (m) => document.getElementById('screen').toDataURL() !== m,
                    { what: 'the menu to move' }, menu);
    await screenshot(page, 'setup');

    // Esc keeps the card that was detected; the show goes on in Mode X.
    await page.keyboard.press('Escape');
    await h.waitFor(page, () => document.getElementById('screen').width === 320,
                    { what: 'Mode X', timeout: 20000 });
    await pause(1500);
    const shown = await h.readScreen(page, Points);
    assert.equal(shown.kind, Shown.Graphics);
    assert.equal(shown.height, 400);
    for (const p of shown.points)
        assert.equal(p.canvas.toString(16), p.machine.toString(16), `pixel ${p.x}, ${p.y}`);
    assert.ok(shown.distinct > 10, 'the tunnel in colours');
    await screenshot(page, 'tunnel');

    // The music reaches the sound output and plays there.
    const played = () => page.evaluate(() => globalThis.quorvanePage.audio.stats());
    const first = await played();
    await pause(500);
    const then = await played();
    t.diagnostic(`sound: ${JSON.stringify(then)}`);
    assert.ok(first.written > 0, 'samples written');
    assert.ok(then.played > first.played, 'the output plays');
    assert.deepEqual(page.problems, []);
    await page.close();
});

test('the sound options of the address set the sound output\'s rate', { timeout: 30000 }, async () => {
    const page = await h.openPage(browser, `${site.url}?${WithCard}&args=-s4%20-m22050`);
    await h.startShow(page);
    const stats = () => page.evaluate(() => globalThis.quorvanePage.audio.stats());
    await h.waitFor(page, () => globalThis.quorvanePage.audio.stats().played > 0, { what: 'the sound' });
    const first = await stats();
    await pause(300);
    const then = await stats();
    assert.equal(then.rate, 22050);
    assert.ok(then.played > first.played, 'the output plays');
    assert.deepEqual(page.problems, []);
    await page.close();
});

test('the closing screen stays, and Play again runs a new machine', { timeout: 120000 }, async (t) => {
    const page = await h.openPage(browser, `${site.url}?${WithCard}&QUORVANE_CLOCK=virtual&QUORVANE_SEED=7`);
    await h.startShow(page);
    const ended = () => h.waitFor(page, () => !document.getElementById('again').hidden,
                                  { what: 'the end', timeout: 60000 });
    await ended();
    await page.evaluate(() => { globalThis.firstMachine = globalThis.quorvanePage.module; });
    const last = await h.readScreen(page, [[0, 0]]);
    t.diagnostic(`the whole show: ${last.frames} frames in ${Math.round(await page.evaluate(() =>
        globalThis.quorvanePage.module._quorvane_run_ms()))} ms`);
    assert.equal(last.kind, Shown.Text);
    assert.ok(last.distinct > 1, 'the closing lines on the canvas');
    assert.deepEqual(await page.evaluate(() => globalThis.quorvanePage.log), ['exit 0']);
    await screenshot(page, 'end');

    await page.click('#again');
    await h.waitFor(page, () => document.getElementById('again').hidden, { what: 'the new run' });
    await ended();
    assert.deepEqual(await page.evaluate(() => globalThis.quorvanePage.log), ['exit 0', 'exit 0']);
    assert.ok(await page.evaluate(() => globalThis.quorvanePage.module !== globalThis.firstMachine),
              'a machine of its own');

    // Fullscreen from the button and from F11.
    const fullscreen = () => page.evaluate(() => document.fullscreenElement?.id ?? null);
    await page.click('#fullscreen');
    await h.waitFor(page, () => document.fullscreenElement !== null, { what: 'fullscreen' });
    assert.equal(await fullscreen(), 'stage');
    await page.keyboard.press('F11');
    await h.waitFor(page, () => document.fullscreenElement === null, { what: 'the window again' });
    assert.deepEqual(page.problems, []);
    await page.close();
});

test('an error on the page ends the machine in order', { timeout: 30000 }, async () => {
    const page = await h.openPage(browser, `${site.url}?${WithCard}`);
    await h.startShow(page);
    await page.addScriptTag({ content: "setTimeout(() => { throw new Error('something broke'); });" });
    await page.waitForFunction(() => globalThis.quorvanePage.log.includes('exit 0'));
    assert.match(await h.errorLine(page), /something broke/);
    const frames = () => page.evaluate(() => globalThis.quorvanePage.module._quorvane_frames());
    const stopped = await frames();
    await pause(300);
    assert.equal(await frames(), stopped);
    assert.equal(await page.$eval('#again', (e) => e.hidden), true);
    await page.close();
});

test('the site plays from a path of its own on the server', { timeout: 30000 }, async () => {
    const elsewhere = await h.serveSite({ under: 'demos/quorvane' });
    try {
        const page = await h.openPage(browser, `${elsewhere.url}?${WithCard}`);
        await h.startShow(page);
        await h.waitFor(page, () => document.getElementById('screen').width === 320, { what: 'Mode X' });
        assert.deepEqual(page.problems, []);
        await page.close();
    } finally {
        elsewhere.close();
    }
});

test('a page whose parts do not load says which and starts nothing', { timeout: 60000 }, async () => {
    const cases = [
        ['Quorvane.tmc', /^Quorvane\.tmc does not load: 404/],
        ['quorvane.wasm', /^quorvane\.wasm does not load: 404/],
        ['quorvane.js', /^quorvane\.js does not load/],
        ['page.js', /^The page's scripts do not load\.$/],
    ];
    for (const [missing, line] of cases) {
        const broken = await h.serveSite({ leaveOut: [missing] });
        try {
            const page = await h.openPage(browser, broken.url, { ready: false });
            await page.waitForFunction(() => !document.getElementById('error').hidden, { timeout: 10000 });
            assert.match(await h.errorLine(page), line, missing);
            assert.equal(await page.$eval('#start', (e) => e.hidden), true, missing);
            await page.keyboard.press('Enter');
            await pause(200);
            assert.equal(await page.$eval('#screen', (c) => c.width), 640, missing);
            if (missing !== 'page.js') {
                // What a test meets when it waits on such a page.
                await assert.rejects(h.waitFor(page, () => globalThis.quorvanePage.screen.drawn > 0),
                                     /the page shows an error: .* does not load/);
                assert.equal(await page.evaluate(() => globalThis.quorvanePage.module), null, missing);
            }
            await page.close();
        } finally {
            broken.close();
        }
    }
});
