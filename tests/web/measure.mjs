// The browser build's figures, measured in headless Chromium against a loopback server (not a
// test: a run prints them, nothing passes or fails):
//
//   node tests/web/measure.mjs      (QUORVANE_WEB_DIST and QUORVANE_WEB_PACKAGES as for the tests)
//
// dist/'s size gzip-compressed, the time from the start gesture to the first frame on the canvas,
// the speed meter's reading on the real clock, and the CPU that Chromium's processes take while
// the show plays in real time (from /proc, as a share of one core).
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

import * as h from './harness.mjs';

const WithCard = 'ULTRASND=220,1,1,5,5';
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

function distSize() {
    let raw = 0, packed = 0;
    const files = [];
    for (const name of readdirSync(h.dist).sort()) {
        const bytes = readFileSync(join(h.dist, name));
        const z = gzipSync(bytes, { level: 9 }).length;
        raw += bytes.length;
        packed += z;
        files.push(`${name} ${bytes.length} / ${z}`);
    }
    return { raw, packed, files };
}

// CPU ticks (user + system) of each process below `root`, by the kind of Chromium process.
function chromiumTicks(root) {
    const parent = new Map(), info = new Map();
    for (const entry of readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
            const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
            const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
            const type = /--type=([a-z-]+)/.exec(cmdline)?.[1] ?? 'browser';
            const utility = /--utility-sub-type=([a-zA-Z.]+)/.exec(cmdline)?.[1];
            parent.set(Number(entry), Number(fields[1]));
            info.set(Number(entry), { kind: utility ? `${type} ${utility}` : type,
                                      ticks: Number(fields[11]) + Number(fields[12]) });
        } catch { /* gone meanwhile */ }
    }
    const below = (pid) => {
        for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === root) return true;
        return false;
    };
    const byKind = {};
    for (const [pid, { kind, ticks }] of info)
        if (below(pid)) byKind[kind] = (byKind[kind] ?? 0) + ticks;
    return byKind;
}

const size = distSize();
console.log(`dist/: ${size.raw} bytes, ${size.packed} gzip -9`);
for (const f of size.files) console.log(`  ${f}`);

const browser = await h.launchBrowser();
const site = await h.serveSite();
try {
    const firsts = [];
    let meter = '';
    for (let i = 0; i < 5; ++i) {
        const page = await h.openPage(browser, `${site.url}?${WithCard}`);
        await pause(300);  // the module compiled and made, as a person takes to click
        // From the click's own time stamp to the animation frame that drew the first frame.
        const drawn = page.evaluate(() => new Promise((done) => {
            let clicked = 0;
            document.addEventListener('click', (e) => { clicked = e.timeStamp; }, { capture: true });
            const look = (t) => {
                if (clicked && globalThis.quorvanePage.screen.drawn > 0) done(t - clicked);
                else requestAnimationFrame(look);
            };
            requestAnimationFrame(look);
        }));
        await page.click('#start');
        firsts.push(Math.round(await drawn));
        // The speed meter's line while it counts, and the last one it shows.
        for (let tries = 0; tries < 200; ++tries) {
            const row = await page.evaluate(() => globalThis.quorvanePage.module._quorvane_frame_kind() === 0
                ? globalThis.machineTextRow(1) : null);
            if (row === null || row.includes('Initialiting')) break;
            if (row.trim()) meter = row.trimEnd();
            await pause(10);
        }
        await page.close();
    }
    console.log(`first frame after the click: ${firsts.join(', ')} ms`);
    console.log(`the speed meter's last line: "${meter}"`);

    const page = await h.openPage(browser, `${site.url}?${WithCard}`);
    await h.startShow(page);
    await pause(6000);  // into the main run
    const hz = 100;     // clock ticks a second (USER_HZ)
    const seconds = 10;
    const before = chromiumTicks(browser.process().pid);
    const drawnBefore = await page.evaluate(() => globalThis.quorvanePage.screen.drawn);
    await pause(seconds * 1000);
    const after = chromiumTicks(browser.process().pid);
    const drawn = await page.evaluate(() => globalThis.quorvanePage.screen.drawn) - drawnBefore;
    const stats = await page.evaluate(() => globalThis.quorvanePage.audio.stats());
    console.log(`while playing, ${seconds} s, ${(drawn / seconds).toFixed(1)} frames drawn a second:`);
    for (const kind of Object.keys(after).sort())
        console.log(`  ${kind}: ${(((after[kind] - (before[kind] ?? 0)) / hz / seconds) * 100).toFixed(1)} % of one core`);
    console.log(`  sound: ${JSON.stringify(stats)}`);
    await page.close();
} finally {
    await browser.close();
    site.close();
}
