// The page's parts that need no browser: the key table, the settings from the address, the sound
// output's ring and its played-frame count, and the file server's paths.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import vm from 'node:vm';

import { AudioOutput } from '../../web/audio.js';
import { KeyKind, keyAction, packKey } from '../../web/keys.js';
import { readSettings } from '../../web/settings.js';
import { resolveRequest } from '../../tools/webserve.mjs';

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
            ['F11', {}, { fullscreen: true }],
            ['Enter', { alt: true }, { fullscreen: true }],
            // The browser's own, or no key of the machine's.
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
        ];
        for (const [search, env, args] of cases) {
            const s = readSettings(search);
            assert.deepEqual(s.env, env, search);
            assert.deepEqual(s.args, args, search);
            assert.deepEqual(s.arguments, ['x', 'x', ...args], search);
        }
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
    const root = mkdtempSync(join(tmpdir(), 'quorvane-serve-'));
    mkdirSync(join(root, 'empty'));
    writeFileSync(join(root, 'index.html'), '');
    writeFileSync(join(root, 'quorvane.wasm'), '');
    after(() => rmSync(root, { recursive: true, force: true }));

    test('serves what lies under its root and nothing else', async () => {
        const cases = [
            ['/', join(root, 'index.html')],
            ['/quorvane.wasm?v=2', join(root, 'quorvane.wasm')],
            ['/missing', null],
            ['/empty/', null],
            ['/../etc/passwd', null],
            ['/%2e%2e/etc/passwd', null],
            ['/%2e%2e%2fetc/passwd', null],
            ['/index.html%00.png', null],
            ['/%E0%A4%A', null],
        ];
        for (const [path, want] of cases) assert.equal(await resolveRequest(root, path), want, path);
    });
});
