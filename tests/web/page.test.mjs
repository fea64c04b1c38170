// The page in headless Chromium, around the machine that build-web/dist holds: settings that do
// not read, the start gesture, frames on the canvas as the machine shows them and as the native
// program records them, the page's keys, the sound output and the mix as the native program's,
// the end and "Play again", and a page that cannot load.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import * as h from './harness.mjs';

const Shown = { Text: 0, Graphics: 1 };
const WithCard = 'ULTRASND=220,1,1,5,5';
const shots = process.env.QUORVANE_WEB_SHOTS;

// The native program's recording to compare with, made while the first tests run.
const VirtualRun = { ULTRASND: '220,1,1,5,5', QUORVANE_CLOCK: 'virtual', QUORVANE_SEED: '7' };
let nativeRecording = null;

let browser, site;
before(async () => {
    nativeRecording = h.recordNatively(VirtualRun);
    nativeRecording.catch(() => {});  // awaited by the tests that compare
    browser = await h.launchBrowser();
    site = await h.serveSite();
    if (shots) mkdirSync(shots, { recursive: true });
});
after(async () => {
    await browser?.close();
    site?.close();
    (await nativeRecording?.catch(() => null))?.remove();
});

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = async (page, name) => {
    if (shots) await page.screenshot({ path: join(shots, `${name}.png`) });
};

// Points over the whole frame, the lower half (the tunnel) among them.
const Points = [[0, 0], [13, 210], [97, 250], [160, 300], [222, 333], [319, 399], [40, 20], [280, 150]];

test('settings that do not read show the native program\'s line and start nothing', { timeout: 60000 }, async () => {
    const cases = [
        ['QUORVANE_SEED', '12x'],
        ['QUORVANE_CLOCK', 'fast'],
        ['QUORVANE_KEYS', '1:nokey'],
    ];
    for (const [name, value] of cases) {
        const native = await h.runNative({ [name]: value });
        assert.equal(native.code, 64, name);
        const page = await h.openPage(browser, `${site.url}?${WithCard}&${name}=${encodeURIComponent(value)}`);
        await page.waitForFunction(() => !document.getElementById('error').hidden, { timeout: 10000 });
        assert.equal(await h.errorLine(page), native.stderr.trimEnd(), name);
        assert.equal(await page.$eval('#start', (e) => e.hidden), true, name);
        await page.keyboard.press('Enter');
        await page.mouse.click(500, 400);
        await pause(200);
        assert.deepEqual(await page.evaluate(() => {
            const q = globalThis.quorvanePage;
            return { machine: q.module, drawn: q.screen.drawn, sound: q.audio, running: q.running };
        }), { machine: null, drawn: 0, sound: null, running: false }, name);
        await page.close();
    }
});

test('without ULTRASND the setup screens come up on the canvas and answer the page\'s keys', { timeout: 60000 }, async (t) => {
    const page = await h.openPage(browser, site.url);
    assert.equal(await page.$eval('#start', (e) => e.textContent), 'Click to start');
    assert.equal(await page.evaluate(() => globalThis.quorvanePage.running), false);

    t.diagnostic(`first frame ${await h.startShow(page)} ms after the click`);
    // The page has sound, so the card found is the Sound Blaster 16. The text screen is on the
    // canvas at its own size, shown at 4:3 as large as the page allows (1024 x 768 here).
    await h.waitForMenu(page, 'Select Sound Card', 'Sound Blaster 16 (DSP v4.00+)');
    const box = await page.$eval('#screen', (c) => { const r = c.getBoundingClientRect(); return [r.width, r.height]; });
    assert.deepEqual(box, [1024, 768]);
    await page.keyboard.press('ArrowUp');
    await h.waitForMenu(page, 'Select Sound Card', 'Sound Blaster Pro (DSP v3.xx)');
    await page.keyboard.press('Enter');
    await h.waitForMenu(page, 'Select Sound Card I/O Port Address', '220h');
    await page.keyboard.press('ArrowDown');
    await h.waitForMenu(page, 'Select Sound Card I/O Port Address', '230h');
    await screenshot(page, 'setup');

    // Esc keeps the card chosen; the show goes on in Mode X, and its music plays.
    await page.keyboard.press('Escape');
    await h.waitFor(page, () => document.getElementById('screen').width === 320, { what: 'Mode X' });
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

test('with ULTRASND set the show starts on the gesture, and the canvas shows the tunnel', { timeout: 30000 }, async () => {
    const page = await h.openPage(browser, `${site.url}?${WithCard}`);
    // Nothing before the gesture; Esc is none.
    await page.keyboard.press('Escape');
    await pause(300);
    assert.deepEqual(await page.evaluate(() => [globalThis.quorvanePage.module, globalThis.quorvanePage.screen.drawn]),
                     [null, 0], 'nothing before the gesture');
    await h.startShow(page);
    await h.waitFor(page, () => document.getElementById('screen').width === 320, { what: 'Mode X' });
    await pause(1000);
    const shown = await h.readScreen(page, Points);
    assert.equal(shown.kind, Shown.Graphics);
    assert.equal(shown.height, 400);
    for (const p of shown.points)
        assert.equal(p.canvas.toString(16), p.machine.toString(16), `pixel ${p.x}, ${p.y}`);
    assert.ok(shown.distinct > 10, 'the tunnel in colours');
    await screenshot(page, 'tunnel');
    assert.deepEqual(page.problems, []);
    await page.close();
});

describe('on the virtual clock with a seed, as the native program', () => {
    const MixSeconds = 10;
    let recording, held = [], wanted = [], mix;
    before(async () => {
        recording = await nativeRecording;
        const frames = recording.frames;
        const at = (position, row) => frames.find((f) => f.position === position && f.row === row);
        const finale = frames.find((f) => f.position >= 6);
        wanted = [
            ['the intro\'s captions', at(0, 40)],
            ['the main run with its stars', at(1, 30)],
            ['the credits', at(4, 40)],
            ['the finale, grey', frames[finale.index + 70]],
        ];
        const query = new URLSearchParams(VirtualRun).toString();
        const page = await h.openPage(browser, `${site.url}?${query}`);
        await page.evaluate((times, seconds) => {
            Object.assign(globalThis.quorvanePage.test, { holds: times, mixSeconds: seconds });
        }, wanted.map(([, f]) => Number(f.time)), MixSeconds);
        await page.click('#start');
        for (const [what] of wanted) {
            const time = await h.waitFor(page, () => globalThis.quorvanePage.test.held, { what });
            held.push({ time, canvas: await h.readCanvas(page) });
            await page.evaluate(() => globalThis.quorvanePage.test.release());
        }
        await h.waitFor(page, () => !document.getElementById('again').hidden, { what: 'the end', timeout: 60000 });
        mix = await h.readKeptMix(page);
        assert.deepEqual(page.problems, []);
        await page.close();
    });

    test('the canvas at set retraces is the native frame, pixel for pixel', () => {
        wanted.forEach(([what, frame], i) => {
            assert.equal(held[i].time, Number(frame.time), `${what}: the retrace held`);
            const canvas = held[i].canvas;
            const native = h.readPngFrame(recording.dir, frame.index);
            assert.deepEqual([canvas.width, canvas.height], [native.width, native.height], what);
            const differ = native.pixels.findIndex((p, k) => p !== canvas.pixels[k]);
            assert.equal(differ, -1, `${what}: pixel ${differ % 320}, ${Math.floor(differ / 320)} differs`);
        });
    });

    test(`the page's mix of the first ${MixSeconds} s is the native audio.wav's`, () => {
        const wav = h.readWav(recording.dir);
        assert.deepEqual([mix.rate, mix.channels], [wav.rate, wav.channels]);
        assert.equal(mix.samples.length, MixSeconds * mix.rate * mix.channels);
        // The recording's time 0 is its first frame's retrace; the stream's first sample lands on
        // the sample frame nearest its start.
        const since = mix.streamStart - recording.frames[0].time;
        const rate = BigInt(wav.rate), second = 1000000000n;
        const first = Number((since / second) * rate + ((since % second) * rate + second / 2n) / second);
        const native = wav.samples.subarray(first * wav.channels, first * wav.channels + mix.samples.length);
        assert.ok(wav.samples.subarray(0, first * wav.channels).every((v) => v === 0), 'silence before the music');
        const differ = mix.samples.findIndex((v, k) => v !== native[k]);
        assert.equal(differ, -1, `sample frame ${Math.floor(differ / mix.channels)} of the stream differs`);
    });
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
    const rows = [];
    for (let r = 1; r <= 25; ++r) rows.push((await h.textRow(page, r)).trimEnd());
    assert.ok(rows.includes('\u25A0 Closing QX Sound System  2.00 \u25A0'), rows.join('\n'));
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
