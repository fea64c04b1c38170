// The page's parts that need no browser: the key tables, the settings from the address, the
// machine's player as the page reads it, the sound output's ring and its played-frame count, and
// the file server.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import {
    chmodSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, unlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

import { AudioOutput } from '../../web/audio.js';
import { KeyKind, keyAction, packKey, playerAction } from '../../web/keys.js';
import { Player, PlayerExports } from '../../web/player.js';
import { readSettings } from '../../web/settings.js';
import { ContentSecurityPolicy, resolveRequest, serve } from '../../tools/webserve.mjs';

const source = (name) => new URL(`../../web/${name}`, import.meta.url);

describe('keys', () => {
    const key = (k, mods = {}) => ({
        key: k, code: mods.code ?? '', ctrlKey: !!mods.ctrl, altKey: !!mods.alt,
        shiftKey: !!mods.shift, metaKey: !!mods.meta, isComposing: !!mods.composing,
        getModifierState: (m) => m === 'AltGraph' && !!mods.altGraph,
    });
    const bios = (ascii, scan) => ({ kind: KeyKind.Bios, value: ascii << 8 | scan });
    const char = (c) => ({ kind: KeyKind.Character, value: c.codePointAt(0) });

    test('a key press reads as the window gives it', () => {
        const cases = [
            ['Enter', {}, bios(13, 0x1C)],
            ['Enter', { ctrl: true }, bios(10, 0x1C)],
            ['Escape', {}, bios(27, 0x01)],
            ['Backspace', {}, bios(8, 0x0E)],
            ['Backspace', { ctrl: true }, bios(127, 0x0E)],
            ['Tab', {}, bios(9, 0x0F)],
            ['Tab', { shift: true }, bios(0, 0x0F)],
            ['ArrowUp', {}, bios(0, 0x48)],
            ['ArrowDown', {}, bios(0, 0x50)],
            ['ArrowLeft', {}, bios(0, 0x4B)],
            ['ArrowRight', {}, bios(0, 0x4D)],
            ['Home', {}, bios(0, 0x47)],
            ['End', {}, bios(0, 0x4F)],
            ['PageUp', {}, bios(0, 0x49)],
            ['PageDown', {}, bios(0, 0x51)],
            ['Insert', {}, bios(0, 0x52)],
            ['Delete', {}, bios(0, 0x53)],
            ['F1', {}, bios(0, 0x3B)],
            ['F10', {}, bios(0, 0x44)],
            ['a', {}, char('a')],
            ['A', { shift: true }, char('A')],
            [' ', {}, char(' ')],
            ['é', {}, char('é')],
            ['😀', {}, char('😀')],
            ['c', { ctrl: true }, { kind: KeyKind.Control, value: 99 }],
            ['C', { ctrl: true, shift: true }, { kind: KeyKind.Control, value: 99 }],
            ['ф', { ctrl: true, code: 'KeyA' }, { kind: KeyKind.Control, value: 97 }],
            ['x', { alt: true }, { kind: KeyKind.Alt, value: 120 }],
            ['@', { ctrl: true, alt: true, altGraph: true }, char('@')],
            // The browser's own, or no key of the machine's.
            ['F11', {}, null],
            ['F12', {}, null],
            ['x', { ctrl: true, alt: true }, null],
            ['1', { ctrl: true }, null],
            ['r', { meta: true }, null],
            ['Shift', { shift: true }, null],
            ['Dead', {}, null],
            ['a', { composing: true }, null],
        ];
        for (const [k, mods, want] of cases)
            assert.deepEqual(keyAction(key(k, mods)), want, `${JSON.stringify(mods)} ${k}`);
    });

    test('the player\'s keys are the page\'s, in either case, and only without Ctrl or Alt', () => {
        const cases = [
            ['p', {}, 'pause'], ['P', { shift: true }, 'pause'],
            ['j', {}, 'back'], ['L', { shift: true }, 'forward'],
            ['-', {}, 'volumeDown'], ['+', { shift: true }, 'volumeUp'], ['=', {}, 'volumeUp'],
            ['m', {}, 'mute'], ['M', { shift: true }, 'mute'],
            ['F11', {}, 'fullscreen'], ['Enter', { alt: true }, 'fullscreen'],
            ['?', { shift: true }, 'help'], ['F1', {}, 'help'],
            // A layout without Latin letters: the key where P is.
            ['з', { code: 'KeyP' }, 'pause'],
            // The machine's.
            ['p', { ctrl: true }, null], ['m', { alt: true }, null], ['Enter', {}, null],
            ['Enter', { ctrl: true, alt: true }, null], ['q', {}, null], ['F12', {}, null],
            ['é', { code: 'Digit2' }, null], ['p', { meta: true }, null],
            // AltGr is no Alt: "+" typed with it is still the volume.
            ['+', { ctrl: true, alt: true, altGraph: true }, 'volumeUp'],
        ];
        for (const [k, mods, want] of cases)
            assert.equal(playerAction(key(k, mods)), want, `${JSON.stringify(mods)} ${k}`);
    });

    test('a packed key keeps its kind and its value apart', () => {
        assert.equal(packKey(bios(0, 0x50)), 0x50);
        assert.equal(packKey({ kind: KeyKind.Control, value: 99 }), 2 << 24 | 99);
        assert.equal(packKey(char('😀')) >> 24, KeyKind.Character);
        assert.equal(packKey(char('😀')) & 0xFFFFFF, 0x1F600);
    });
});

describe('settings', () => {
    test('the query string gives the environment and the sound options', () => {
        const cases = [
            ['', {}, []],
            ['?ULTRASND=220,1,1,11,7', { ULTRASND: '220,1,1,11,7' }, []],
            ['?ultrasnd=220,1,1,11,7', { ULTRASND: '220,1,1,11,7' }, []],
            ['?ULTRASND=', { ULTRASND: '' }, []],
            ['?BLASTER=A220%20I5%20D1', { BLASTER: 'A220 I5 D1' }, []],
            ['?QUORVANE_SEED=1&QUORVANE_SEED=2', { QUORVANE_SEED: '2' }, []],
            ['?QUORVANE_KEYS=1:enter,1.5:esc&QUORVANE_CLOCK=virtual',
             { QUORVANE_KEYS: '1:enter,1.5:esc', QUORVANE_CLOCK: 'virtual' }, []],
            ['?args=-s4%20-m22050', {}, ['-s4', '-m22050']],
            ['?args=++-s5+', {}, ['-s5']],
            ['?utm_source=feed&QUORVANE_DISPLAY=window&TYMPA=-s5', { TYMPA: '-s5' }, []],
            ['?quorvane_volume=40&t=12', { QUORVANE_VOLUME: '40' }, []],
        ];
        for (const [search, env, args] of cases) {
            const s = readSettings(search);
            assert.deepEqual(s.env, env, search);
            assert.deepEqual(s.args, args, search);
            assert.deepEqual(s.arguments, ['x', 'x', ...args], search);
        }
    });

    test('the page\'s volume and the moment to start at', () => {
        // A volume that does not read is passed on for the program to refuse; the page keeps its
        // default meanwhile.
        const cases = [
            ['', 100, 0, null],
            ['?QUORVANE_VOLUME=0', 0, 0, null],
            ['?QUORVANE_VOLUME=100', 100, 0, null],
            ['?QUORVANE_VOLUME=101', 100, 0, null],
            ['?QUORVANE_VOLUME=-5', 100, 0, null],
            ['?QUORVANE_VOLUME=4x', 100, 0, null],
            ['?t=30', 100, 30, null],
            ['?t=12.5', 100, 12.5, null],
            ['?t=.5', 100, 0.5, null],
            ['?t=-3', 100, 0, 't takes a number of seconds from 0, such as 30 or 12.5, not "-3"'],
            ['?t=1:30', 100, 0, 't takes a number of seconds from 0, such as 30 or 12.5, not "1:30"'],
            ['?t=', 100, 0, 't takes a number of seconds from 0, such as 30 or 12.5, not ""'],
        ];
        for (const [search, volume, start, error] of cases) {
            const s = readSettings(search);
            assert.deepEqual({ volume: s.volume, start: s.start, error: s.error }, { volume, start, error }, search);
        }
    });
});

describe('player', () => {
    // The machine's player exports over a state of its own; `calls` keeps what the page asked.
    function machine({ state = 1, time = 20, length = 50, phases = [0, 9.6, 10.3, 46.6] } = {}) {
        const m = { state, time, length, phases, calls: [] };
        m._quorvane_player_state = () => m.state;
        m._quorvane_player_time = () => m.time;
        m._quorvane_player_pause = (p) => m.calls.push(['pause', p]);
        m._quorvane_player_seek = (s) => m.calls.push(['seek', s]);
        m._quorvane_timeline_length = () => m.length;
        m._quorvane_timeline_phase = (i) => m.phases[i] ?? -1;
        return m;
    }

    test('a module without every export has no player', () => {
        assert.equal(Player.of(null), null);
        for (const name of PlayerExports) {
            const m = machine();
            delete m[name];
            assert.equal(Player.of(m), null, name);
        }
        assert.ok(Player.of(machine()));
    });

    test('the timeline once the machine knows it, its phases end to end', () => {
        const m = machine({ length: 0 });
        const player = Player.of(m);
        assert.equal(player.poll().timeline, null);
        m.length = 50;
        m.phases = [0, 9.6, -1, 46.6];
        assert.equal(player.poll().timeline, null);
        m.phases = [0, 9.6, 10.3, 46.6];
        assert.deepEqual(player.poll().timeline, {
            length: 50,
            phases: [
                { name: 'intro', start: 0, end: 9.6 }, { name: 'scroll-in', start: 9.6, end: 10.3 },
                { name: 'main run', start: 10.3, end: 46.6 }, { name: 'finale', start: 46.6, end: 50 },
            ],
        });
    });

    test('asks nothing while the controls do not apply, and goes to the start moment once they do', () => {
        const m = machine({ state: 0 });
        const player = Player.of(m, { start: 12 });
        assert.deepEqual([player.poll().time, player.togglePause(), player.seekBy(5)], [0, false, false]);
        assert.deepEqual(m.calls, []);
        m.state = 1;
        player.poll();
        player.poll();
        assert.deepEqual(m.calls, [['seek', 12]]);
    });

    test('pause, and seeks kept within the show', () => {
        const m = machine({ time: 3 });
        const player = Player.of(m);
        player.poll();
        player.togglePause();
        m.state = 2;
        player.togglePause();
        player.seekBy(-5);
        m.time = 48;
        player.seekBy(5);
        player.seek(20);
        assert.deepEqual(m.calls, [['pause', 1], ['pause', 0], ['seek', 0], ['seek', 50], ['seek', 20]]);
    });
});

describe('sound output', () => {
    // The worklet's script in a context of its own, with what the audio rendering thread gives.
    function processor(options) {
        const scope = { currentFrame: 0, registered: null, posted: [] };
        scope.AudioWorkletProcessor = class {
            constructor() {
                this.port = { postMessage: (m) => scope.posted.push(m), onmessage: null };
            }
        };
        scope.registerProcessor = (name, type) => { scope.registered = type; };
        vm.runInNewContext(readFileSync(source('worklet.js'), 'utf8'), scope);
        const p = new scope.registered({ processorOptions: options });
        const send = (m) => p.port.onmessage({ data: m });
        const render = () => {
            const out = [new Float32Array(128), new Float32Array(128)];
            const alive = p.process([], [out]);
            scope.currentFrame += 128;
            return { left: out[0], right: out[1], alive };
        };
        return { p, scope, send, render };
    }
    const ramp = (from, frames, channels) =>
        Int16Array.from({ length: frames * channels }, (_, i) => from + i);

    test('plays what came in, in order, across the end of its ring', () => {
        const { p, send, render } = processor({ channels: 2, capacity: 300 });
        const heard = [];
        let next = 0;
        send(ramp(next, 100, 2));
        next += 200;
        for (let round = 0; round < 5; ++round) {
            send(ramp(next, 64, 2));
            next += 128;
            send(ramp(next, 64, 2));
            next += 128;
            const { left, right } = render();
            for (let i = 0; i < 128; ++i) heard.push(left[i] * 32768, right[i] * 32768);
        }
        // 740 frames in, 640 out, through a ring of 300: the first 640 frames as sent.
        assert.deepEqual(heard, Array.from({ length: 1280 }, (_, i) => i));
        assert.equal(p.dropped + p.underruns, 0);
    });

    test('a mono stream plays on both sides', () => {
        const { send, render } = processor({ channels: 1 });
        send(ramp(1000, 128, 1));
        const { left, right } = render();
        assert.equal(left[5] * 32768, 1005);
        assert.deepEqual(left, right);
    });

    test('waits for startFrames, and again after running dry', () => {
        const { p, send, render } = processor({ channels: 2, startFrames: 200 });
        send(ramp(1, 150, 2));
        assert.equal(render().left[0], 0);
        send(ramp(1, 100, 2));
        assert.notEqual(render().left[0], 0);  // 250 queued: plays 128
        const { left } = render();             // 122 left: the rest of the quantum is silence
        assert.notEqual(left[121], 0);
        assert.equal(left[122], 0);
        assert.equal(p.underruns, 1);
        send(ramp(1, 100, 2));
        assert.equal(render().left[0], 0);     // 100 queued: waits for 200 again
        assert.equal(p.played, 250);
    });

    test('a full ring drops what does not fit and says so', () => {
        const { p, send } = processor({ channels: 2, capacity: 200 });
        send(ramp(0, 150, 2));
        send(ramp(0, 150, 2));
        assert.equal(p.written, 200);
        assert.equal(p.dropped, 100);
    });

    test('reports how far it has played every four quanta, and ends when closed', () => {
        const { scope, send, render } = processor({ channels: 2 });
        send(ramp(0, 1000, 2));
        for (let i = 0; i < 8; ++i) render();
        assert.equal(scope.posted.length, 2);
        assert.deepEqual({ ...scope.posted[1] },
                         { played: 1000, playing: false, contextFrame: 1024, underruns: 1, dropped: 0 });
        send('close');
        assert.equal(render().alive, false);
    });

    test('the page counts played frames on from the last report while it plays', () => {
        const context = { sampleRate: 48000, currentTime: 0 };
        const out = new AudioOutput(context);
        // A real port hands the samples over: the page's copy is empty afterwards.
        out.stream = {};
        out.node = { port: { postMessage: (m, transfer) => structuredClone(m, { transfer }) } };
        out.write(new Int16Array(2 * 4800));
        out.report = { played: 1000, playing: true, contextFrame: 48000 };
        context.currentTime = 1.01;  // 480 frames rendered since the report
        assert.equal(out.played(), 1480);
        assert.equal(out.queued(), 4800 - 1480);
        context.currentTime = 2;
        assert.equal(out.played(), 4800);  // never past what was written
        out.report = { played: 1000, playing: false, contextFrame: 48000 };
        assert.equal(out.played(), 1000);  // waiting to start: nothing moves
    });
});

describe('file server', () => {
    const root = realpathSync(mkdtempSync(join(tmpdir(), 'quorvane-serve-')));
    const outside = realpathSync(mkdtempSync(join(tmpdir(), 'quorvane-outside-')));
    mkdirSync(join(root, 'empty'));
    mkdirSync(join(root, 'sub'));
    writeFileSync(join(root, 'index.html'), 'the page');
    writeFileSync(join(root, 'quorvane.wasm'), '');
    writeFileSync(join(root, 'sub', 'index.html'), '');
    writeFileSync(join(outside, 'secret.txt'), 'not for the web');
    symlinkSync(join(outside, 'secret.txt'), join(root, 'secret.txt'));
    symlinkSync(outside, join(root, 'elsewhere'));
    symlinkSync('index.html', join(root, 'alias.html'));
    symlinkSync('sub', join(root, 'linked'));
    symlinkSync('missing', join(root, 'dangling'));
    after(() => {
        rmSync(root, { recursive: true, force: true });
        rmSync(outside, { recursive: true, force: true });
    });

    test('serves what lies under its root, symbolic links followed, and nothing else', async () => {
        const cases = [
            ['/', join(root, 'index.html')],
            ['/quorvane.wasm?v=2', join(root, 'quorvane.wasm')],
            ['/sub/', join(root, 'sub', 'index.html')],
            ['/alias.html', join(root, 'index.html')],
            ['/linked/', join(root, 'sub', 'index.html')],
            ['/missing', 404],
            ['/empty/', 404],
            ['/dangling', 404],
            ['/secret.txt', 404],
            ['/elsewhere/secret.txt', 404],
            ['/../etc/passwd', 404],
            ['/%2e%2e/etc/passwd', 404],
            ['/%2e%2e%2fetc/passwd', 404],
            ['/index.html%00.png', 404],
            ['/%E0%A4%A', 404],
        ];
        for (const [path, want] of cases) {
            const got = await resolveRequest(root, path);
            assert.deepEqual(got, typeof want === 'number' ? { status: want } : { file: want }, path);
        }
    });

    test('a file gone by the time it is opened is a 404, and the server serves on', async () => {
        writeFileSync(join(root, 'going.js'), '');
        const site = await serve(root, {
            opening: (file) => { if (file.endsWith('going.js')) unlinkSync(file); },
        });
        try {
            const gone = await fetch(`${site.url}going.js`);
            assert.equal(gone.status, 404);
            const page = await fetch(site.url);
            assert.equal(page.status, 200);
            assert.equal(await page.text(), 'the page');
            assert.equal(page.headers.get('Content-Type'), 'text/html; charset=utf-8');
            for (const answer of [gone, page]) {
                assert.equal(answer.headers.get('X-Content-Type-Options'), 'nosniff');
                assert.equal(answer.headers.get('Content-Security-Policy'), ContentSecurityPolicy);
            }
        } finally {
            site.server.close();
        }
    });

    // Root reads every file whatever its mode: as root the server runs without the capabilities
    // that let it (setpriv), and where they cannot be dropped the case is skipped.
    test('a file or a folder that cannot be read is a 403', async (t) => {
        const dropped = ['--bounding-set=-dac_override,-dac_read_search'];
        const asRoot = process.getuid?.() === 0;
        if (asRoot && spawnSync('setpriv', [...dropped, 'true']).status !== 0) {
            t.skip('root here cannot drop the capabilities that read every file (setpriv)');
            return;
        }
        writeFileSync(join(root, 'closed.js'), '');
        mkdirSync(join(root, 'shut'));
        writeFileSync(join(root, 'shut', 'inside.js'), '');
        chmodSync(join(root, 'closed.js'), 0o000);
        chmodSync(join(root, 'shut'), 0o000);
        const server = fileURLToPath(new URL('../../tools/webserve.mjs', import.meta.url));
        const command = asRoot ? ['setpriv', ...dropped, process.execPath] : [process.execPath];
        const child = spawn(command[0], [...command.slice(1), server, root, '0'],
                            { stdio: ['ignore', 'pipe', 'inherit'] });
        try {
            const url = await new Promise((done, failed) => {
                child.stdout.on('data', (d) => {
                    const m = / at (http:\S+)/.exec(String(d));
                    if (m) done(m[1]);
                });
                child.on('exit', (code) => failed(new Error(`the server ended with ${code}`)));
            });
            const status = async (path) => (await fetch(url + path)).status;
            assert.deepEqual([await status('closed.js'), await status('shut/inside.js'), await status('')],
                             [403, 403, 200]);
        } finally {
            child.kill();
            chmodSync(join(root, 'shut'), 0o755);
        }
    });
});
