// The page in headless Chromium, around the machine that build-web/dist holds: settings that do
// not read, the start gesture, frames on the canvas as the machine shows them and as the native
// program records them, the page's keys, the sound output and the mix as the native program's,
// the end and "Play again", a page that cannot load; the page as a player on a phone and on a
// desktop, and a browser that lacks what the show needs.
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

test('a seek runs the machine afresh to the moment: the frame there is the native recording\'s', { timeout: 60000 }, async () => {
    const recording = await nativeRecording;
    const at = (position, row) => recording.frames.find((f) => f.position === position && f.row >= row);
    const from = at(1, 10), to = at(3, 20);
    const page = await h.openPage(browser, `${site.url}?${new URLSearchParams(VirtualRun)}`);
    await page.evaluate((times) => { globalThis.quorvanePage.test.holds = times; },
                        [Number(from.time), Number(to.time)]);
    await page.click('#start');
    await h.waitFor(page, () => globalThis.quorvanePage.test.held, { what: 'the main run' });
    // Asked while the machine is held in the main run: it goes on to its next poll, ends there
    // and runs afresh, unseen, to the retrace of the moment asked (a millisecond into its frame).
    await page.evaluate((seconds) => {
        globalThis.quorvanePage.module._quorvane_player_seek(seconds);
        globalThis.quorvanePage.test.release();
    }, Number(to.time) / 1e9 + 0.001);
    const time = await h.waitFor(page, () => globalThis.quorvanePage.test.held, { what: 'the moment' });
    assert.equal(time, Number(to.time), 'the retrace held');
    const canvas = await h.readCanvas(page);
    const native = h.readPngFrame(recording.dir, to.index);
    const differ = native.pixels.findIndex((p, k) => p !== canvas.pixels[k]);
    assert.equal(differ, -1, `pixel ${differ % 320}, ${Math.floor(differ / 320)} differs`);
    await page.evaluate(() => globalThis.quorvanePage.test.release());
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

    // Fullscreen from the button (the pointer moving brings the bar up) and from F11.
    const fullscreen = () => page.evaluate(() => document.fullscreenElement?.id ?? null);
    await page.mouse.move(500, 300);
    await page.mouse.move(510, 310);
    await page.click('#fullscreen');
    await h.waitFor(page, () => document.fullscreenElement !== null, { what: 'fullscreen' });
    assert.equal(await fullscreen(), 'stage');
    await page.keyboard.press('F11');
    await h.waitFor(page, () => document.fullscreenElement === null, { what: 'the window again' });
    assert.deepEqual(page.problems, []);
    await page.close();
});

test('an error on the page ends the machine in order', { timeout: 30000 }, async () => {
    // A script of the site's own: the page's policy runs no inline one.
    const broken = await h.serveSite({ add: { 'broken.js': "setTimeout(() => { throw new Error('something broke'); });" } });
    try {
        const page = await h.openPage(browser, `${broken.url}?${WithCard}`);
        await h.startShow(page);
        await page.addScriptTag({ url: 'broken.js' });
        await page.waitForFunction(() => globalThis.quorvanePage.log.includes('exit 0'));
        assert.match(await h.errorLine(page), /something broke/);
        const frames = () => page.evaluate(() => globalThis.quorvanePage.module._quorvane_frames());
        const stopped = await frames();
        await pause(300);
        assert.equal(await frames(), stopped);
        assert.equal(await page.$eval('#again', (e) => e.hidden), true);
        await page.close();
    } finally {
        broken.close();
    }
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

// ---- The page as a player -------------------------------------------------------------------

const Desktop = { width: 1280, height: 720 };

const box = (page, selector) => page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
});
const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
const barShown = (page) => page.$eval('#bar', (e) => getComputedStyle(e).opacity === '1');

// The finale's first sign: the flash, the background (palette entry 0) grey and not black.
const flashing = (page) => page.evaluate(() => {
    const m = globalThis.quorvanePage.module;
    const back = [[0, 0], [319, 0], [0, 60], [319, 60]].map(([x, y]) => m._quorvane_pixel(x, y) >>> 0);
    return back.every((v) => v === back[0]) && back[0] !== 0 && (back[0] & 0xFF) === (back[0] >>> 16);
});

test('on a phone the setup screens go by on the on-screen keys, and a tap ends the main run', { timeout: 120000 }, async (t) => {
    const page = await h.openPage(browser, site.url, { viewport: h.Phone });
    assert.equal(await page.$eval('#start', (e) => e.textContent), 'Tap to start');
    await page.tap('#start');
    await h.waitForMenu(page, 'Select Sound Card', 'Sound Blaster 16 (DSP v4.00+)');
    // Under the picture, not over it: the bar and the keys.
    const picture = await box(page, '#screen');
    for (const under of ['#bar', '#touchkeys']) {
        const b = await box(page, under);
        assert.ok(b.top >= picture.bottom - 0.5 && b.bottom <= h.Phone.height && b.height > 0,
                  `${under} at ${JSON.stringify(b)}, the picture at ${JSON.stringify(picture)}`);
    }
    await screenshot(page, 'phone-setup');
    const key = (name) => page.tap(`#touchkeys [data-key=${name}]`);
    await key('ArrowUp');
    await h.waitForMenu(page, 'Select Sound Card', 'Sound Blaster Pro (DSP v3.xx)');
    await key('ArrowDown');
    await h.waitForMenu(page, 'Select Sound Card', 'Sound Blaster 16 (DSP v4.00+)');
    await key('Enter');
    await h.waitForMenu(page, 'Select Sound Card I/O Port Address', '220h');
    const selected = async () => (await h.menuState(page))?.selected;
    for (let i = 0; i < 12 && (await selected()) !== 'Other'; ++i) {
        const before = await selected();
        await key('ArrowDown');
        for (const end = Date.now() + 5000; (await selected()) === before; await pause(30))
            assert.ok(Date.now() < end, `a move down from ${before}`);
    }
    await h.waitForMenu(page, 'Select Sound Card I/O Port Address', 'Other');
    await key('Enter');
    // The entry box, typed in on the touch screen's keyboard (characters arrive as input).
    const entry = () => h.textRow(page, 13);
    await h.waitFor(page, () => globalThis.machineTextRow(11).includes('HEXADECIMAL'), { what: 'the entry box' });
    await page.tap('#typing-button');
    assert.equal(await focused(page), 'typing');
    for (const c of '22x') await page.keyboard.sendCharacter(c);
    await h.waitFor(page, () => globalThis.machineTextRow(13).includes('22x'), { what: '22x typed' });
    await key('Backspace');
    await page.keyboard.sendCharacter('0');
    await h.waitFor(page, () => /22 0|220/.test(globalThis.machineTextRow(13)), { what: '220 typed' });
    assert.match(await entry(), /\b220\b/);
    await key('Enter');
    await h.waitForMenu(page, 'Select Sound Card IRQ Number', '5');
    // Esc keeps the card chosen, and the show goes on in Mode X, with no keys over it.
    await key('Escape');
    await h.waitFor(page, () => document.getElementById('screen').width === 320, { what: 'Mode X' });
    const modeX = Date.now();
    await h.waitFor(page, () => document.getElementById('touchkeys').hidden, { what: 'the keys gone' });
    assert.notEqual(await focused(page), 'typing', 'the touch keyboard closed');

    // Into the main run (about 10.3 s of show time after the intro's start).
    await pause(Math.max(0, 12500 - (Date.now() - modeX)));
    assert.equal(await flashing(page), false, 'the main run plays');
    // A double tap is fullscreen, and no key: the main run goes on.
    await page.tap('#screen');
    await page.tap('#screen');
    await h.waitFor(page, () => document.fullscreenElement !== null, { what: 'fullscreen' });
    await pause(1000);
    assert.equal(await flashing(page), false, 'no finale after a double tap');
    await page.tap('#screen');
    await page.tap('#screen');
    await h.waitFor(page, () => document.fullscreenElement === null, { what: 'the page again' });
    await pause(500);

    // A tap is the Space key: the main run ends, and the finale's flash follows within a second.
    const tapped = Date.now();
    await page.tap('#screen');
    while (!(await flashing(page))) {
        assert.ok(Date.now() - tapped < 1000, 'the finale within a second of the tap');
        await pause(10);
    }
    t.diagnostic(`the finale's flash ${Date.now() - tapped} ms after the tap`);
    assert.deepEqual(page.problems, []);
    await page.close();
});

test('at 1280 x 720 the control bar hides off the picture, Tab reaches it, and the volume is the page\'s', { timeout: 60000 }, async () => {
    const page = await h.openPage(browser, `${site.url}?${WithCard}&QUORVANE_VOLUME=40`, { viewport: Desktop });
    // The favicon, drawn from the tunnel picture.
    assert.deepEqual(await page.evaluate(async () => {
        const image = new Image();
        image.src = document.querySelector('link[rel=icon]').href;
        await image.decode();
        return [image.naturalWidth, image.naturalHeight];
    }), [64, 64]);
    await h.startShow(page);
    // The machine's player: play, pause and the timeline are offered.
    for (const part of ['#play', '#timeline', '#time'])
        assert.equal(await page.$eval(part, (e) => e.hidden), false, part);

    const picture = await box(page, '#screen');
    assert.deepEqual([picture.width, picture.height], [960, 720]);
    // While the pointer moves the bar lies over the picture's foot; once it rests, off it.
    await page.mouse.move(600, 300);
    await page.mouse.move(640, 360);
    await h.waitFor(page, () => getComputedStyle(document.getElementById('bar')).opacity === '1', { what: 'the bar' });
    assert.ok(overlap(await box(page, '#bar'), picture), 'over the picture while shown');
    const hidden = async () => {
        await h.waitFor(page, () => {
            const bar = document.getElementById('bar');
            return getComputedStyle(bar).opacity === '0' && bar.getAnimations().length === 0;
        }, { what: 'the bar to hide', timeout: 5000 });
        assert.equal(overlap(await box(page, '#bar'), picture), false, 'off the picture while hidden');
        const on = await page.evaluate((p) => [0.02, 0.5, 0.98].map((f) => document.elementFromPoint(
            p.left + f * p.width, p.bottom - 2).id), picture);
        assert.deepEqual(on, ['screen', 'screen', 'screen'], 'the picture\'s foot is the picture');
    };
    await hidden();
    await screenshot(page, 'desktop-idle');

    // On the picture the keys are the show's, Tab too.
    assert.equal(await focused(page), 'view');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'view');
    // Beside it, Tab reaches the controls and the bar shows while it has the focus; Esc gives the
    // focus back to the picture.
    await page.mouse.click(60, 360);
    assert.equal(await focused(page), 'BODY');
    for (const control of ['play', 'timeline', 'mute']) {
        await page.keyboard.press('Tab');
        assert.equal(await focused(page), control);
    }
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'volume');
    await pause(2500);
    assert.equal(await barShown(page), true, 'shown while it has the focus');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => globalThis.quorvanePage.volume), 35);
    await page.keyboard.press('Escape');
    assert.equal(await focused(page), 'view');

    // Volume and mute: the page's gain after the worklet.
    const level = () => page.evaluate(() => {
        const a = globalThis.quorvanePage.audio;
        return [a.level, Math.round(a.gain.gain.value * 100) / 100];
    });
    for (const [press, volume, muted] of [['-', 25, false], ['m', 25, true], ['+', 35, false], ['=', 45, false]]) {
        await page.keyboard.press(press);
        assert.deepEqual(await page.evaluate(() => [globalThis.quorvanePage.volume, globalThis.quorvanePage.muted]),
                         [volume, muted], press);
    }
    await pause(200);
    assert.deepEqual(await level(), [0.45, 0.45]);
    // A click on a control leaves the focus on the picture.
    await page.mouse.move(640, 300);
    await page.click('#mute');
    assert.equal(await page.evaluate(() => globalThis.quorvanePage.muted), true);
    assert.equal(await focused(page), 'view');
    await pause(200);
    assert.deepEqual(await level(), [0, 0]);

    // The help over the picture, the show going on under it.
    const frames = () => page.evaluate(() => globalThis.quorvanePage.module._quorvane_frames());
    await page.keyboard.press('?');
    const shown = await frames();
    assert.equal(await page.$eval('#help', (e) => e.hidden), false);
    assert.match(await page.$eval('#help', (e) => e.textContent), /P\s*pause and resume/);
    await pause(300);
    assert.ok((await frames()) > shown, 'the show goes on');
    await page.keyboard.press('F1');
    assert.equal(await page.$eval('#help', (e) => e.hidden), true);

    // A double click on the picture is fullscreen.
    await page.mouse.click(640, 360, { count: 2 });
    await h.waitFor(page, () => document.fullscreenElement !== null, { what: 'fullscreen' });
    await page.keyboard.press('F11');
    await h.waitFor(page, () => document.fullscreenElement === null, { what: 'the page again' });
    assert.deepEqual(page.problems, []);
    await page.close();
});

// The module's player exports as the page expects them, over a show of 50 s that starts paused
// in its setup screens (state 0) until the test says otherwise.
function standInPlayer() {
    const p = { state: 0, base: 0, since: performance.now(), calls: [] };
    const time = () => (p.state === 1 ? p.base + (performance.now() - p.since) / 1000 : p.base);
    globalThis.standIn = p;
    globalThis.quorvanePage.test.playerExports = {
        _quorvane_player_state: () => p.state,
        _quorvane_player_time: time,
        _quorvane_player_pause: (paused) => {
            p.calls.push(['pause', paused]);
            p.base = time();
            p.since = performance.now();
            p.state = paused ? 2 : 1;
        },
        _quorvane_player_seek: (seconds) => {
            p.calls.push(['seek', Math.round(seconds * 10) / 10]);
            p.base = seconds;
            p.since = performance.now();
        },
        _quorvane_timeline_length: () => 50,
        _quorvane_timeline_phase: (i) => [0, 9.6, 10.3, 46.6][i],
    };
}

test('with the machine\'s player: the timeline\'s phases, t=, pause and seek by keys, clicks and drags', { timeout: 60000 }, async () => {
    const page = await h.openPage(browser, `${site.url}?${WithCard}&t=12`, { viewport: Desktop });
    await page.evaluate(standInPlayer);
    await h.startShow(page);
    const calls = () => page.evaluate(() => globalThis.standIn.calls.splice(0));
    const wake = async () => { await page.mouse.move(600, 300); await page.mouse.move(640, 360); };

    // Nothing applies in the setup screens: P asks nothing, the controls are off.
    assert.equal(await page.$eval('#play', (e) => e.hidden || e.disabled), true);
    await page.keyboard.press('p');
    await pause(100);
    assert.deepEqual(await calls(), []);
    // The show proper: the page goes to t=12 once.
    await page.evaluate(() => { globalThis.standIn.state = 1; });
    await h.waitFor(page, () => globalThis.standIn.calls.length > 0, { what: 'the seek to t' });
    await pause(100);
    assert.deepEqual(await calls(), [['seek', 12]]);
    assert.equal(await page.$eval('#play', (e) => e.disabled), false);
    const widths = await page.$$eval('#phases span', (spans) => spans.map((s) => [s.className, s.style.width]));
    assert.deepEqual(widths.map(([name, w]) => [name, Math.round(parseFloat(w) * 10) / 10]),
                     [['intro', 19.2], ['scroll-in', 1.4], ['main-run', 72.6], ['finale', 6.8]]);

    // P pauses and plays on; J and L are 5 s back and forward from where the show is.
    await page.keyboard.press('p');
    assert.deepEqual(await calls(), [['pause', 1]]);
    await h.waitFor(page, () => document.getElementById('play').getAttribute('aria-label') === 'Play', { what: 'Play' });
    await page.keyboard.press('L');
    await page.keyboard.press('l');
    await page.keyboard.press('j');
    const [[, at]] = await page.evaluate(() => globalThis.standIn.calls.slice(0, 1));
    assert.ok(at >= 17 && at < 17.5, `first forward to ${at}`);
    assert.deepEqual((await calls()).map(([what, s]) => [what, Math.round(s - at)]),
                     [['seek', 0], ['seek', 5], ['seek', 0]]);
    await page.keyboard.press('P');
    assert.deepEqual(await calls(), [['pause', 0]]);

    // A click on the timeline goes there; a drag only where it is let go, the time following it.
    await wake();
    const line = await box(page, '#timeline');
    const x = (f) => line.left + f * line.width, y = line.top + line.height / 2;
    await page.mouse.click(x(0.5), y);
    assert.deepEqual(await calls(), [['seek', 25]]);
    await page.mouse.move(x(0.2), y);
    await page.mouse.down();
    await page.mouse.move(x(0.5), y, { steps: 5 });
    assert.match(await page.$eval('#time', (e) => e.textContent), /^0:25 \/ 0:50$/);
    await page.mouse.move(x(0.8), y, { steps: 5 });
    await page.mouse.up();
    assert.deepEqual(await calls(), [['seek', 40]]);
    assert.equal(await focused(page), 'view', 'the keys still the show\'s');

    // The show over: the controls are off again.
    await page.evaluate(() => { globalThis.standIn.state = 0; });
    await h.waitFor(page, () => document.getElementById('play').disabled, { what: 'the controls off' });
    await page.keyboard.press('l');
    await pause(100);
    assert.deepEqual(await calls(), []);
    assert.deepEqual(page.problems, []);
    await page.close();
});

test('a browser without WebAssembly, or without JavaScript, is told so in a sentence', { timeout: 30000 }, async () => {
    const page = await h.openPage(browser, site.url, { ready: false, early: () => { delete globalThis.WebAssembly; } });
    await page.waitForFunction(() => !document.getElementById('error').hidden, { timeout: 10000 });
    assert.match(await h.errorLine(page), /^This browser cannot play the show: it has no WebAssembly, which the show runs on\./);
    assert.equal(await page.$eval('#start', (e) => e.hidden), true);
    assert.deepEqual(page.problems, []);
    await page.close();

    const off = await browser.newPage();
    await off.setJavaScriptEnabled(false);
    await off.goto(site.url, { waitUntil: 'load' });
    assert.match(await off.$eval('noscript .line', (e) => e.innerText), /JavaScript/);
    await off.close();
});

test('without Web Audio, an AudioWorklet or the worklet\'s script the show plays silently, and a line says why', { timeout: 90000 }, async () => {
    const cases = [
        { what: 'no Web Audio', early: () => { delete globalThis.AudioContext; delete globalThis.webkitAudioContext; },
          line: /^No sound: this browser has no Web Audio\. The show plays silently\.$/ },
        { what: 'no AudioWorklet', early: () => { delete BaseAudioContext.prototype.audioWorklet; delete globalThis.AudioWorkletNode; },
          line: /^No sound: this browser has no AudioWorklet\. The show plays silently\.$/ },
        { what: 'no worklet.js', leaveOut: ['worklet.js'], line: /^No sound: the sound output does not load: .*The show plays silently\.$/ },
        // The second context (for the stream's own rate) does not get its worklet: the stream
        // plays on in silence, its frames counted as played as time goes.
        { what: 'a worklet that fails later', args: '&args=-s4%20-m22050', failWorklet: 2,
          line: /^No sound: the sound output does not load: .*The show plays silently\.$/ },
    ];
    for (const c of cases) {
        const here = c.leaveOut ? await h.serveSite({ leaveOut: c.leaveOut }) : site;
        try {
            const page = await h.openPage(browser, `${here.url}?${WithCard}${c.args ?? ''}`, { early: c.early });
            if (c.failWorklet) {
                let loads = 0;
                await page.setRequestInterception(true);
                page.on('request', (r) => {
                    if (r.url().endsWith('/worklet.js') && ++loads === c.failWorklet) r.abort();
                    else r.continue();
                });
            }
            await h.startShow(page);
            await h.waitFor(page, () => document.getElementById('screen').width === 320, { what: `Mode X, ${c.what}` });
            await h.waitFor(page, () => !document.getElementById('notice').hidden, { what: `the line, ${c.what}` });
            assert.match(await page.$eval('#notice', (e) => e.textContent), c.line, c.what);
            const now = () => page.evaluate(() => [globalThis.quorvanePage.module._quorvane_frames(),
                                                  globalThis.quorvanePage.audio?.stats() ?? null]);
            const [frames, sound] = await now();
            await pause(500);
            const [later, soundLater] = await now();
            assert.ok(later > frames + 20, `${c.what}: the show goes on`);
            if (c.failWorklet) {
                // About 0.5 s of the stream at 22,050 Hz, though none of it is heard.
                const played = soundLater.played - sound.played;
                assert.ok(played > 5000 && played < 20000, `${c.what}: ${played} frames played`);
                assert.equal(soundLater.rate, 22050);
            } else {
                assert.equal(sound, null, c.what);
            }
            assert.equal(await h.errorLine(page), null, c.what);
            assert.deepEqual(page.problems.filter((p) => !p.includes('worklet.js')), [], c.what);
            await page.close();
        } finally {
            if (here !== site) here.close();
        }
    }
});
