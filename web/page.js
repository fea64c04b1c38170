// The page around the machine: the start overlay, the canvas, the player's controls and keys
// (controls.js, keys.js), touch (touch.js), fullscreen, the error line and "Play again". Each run
// is a new instance of the module (quorvane.js, quorvane.wasm), so every
// run starts on a machine switched on afresh; the compiled code and the data files are fetched
// once. The settings come from the page's address (settings.js): the environment and the
// command line of the program.
//
// The machine's host calls the page through Module.quorvane:
//   frame(ptr, width, height)      the newest frame: width * height 0xAARRGGBB words at byte
//                                  address ptr, rows top to bottom, left in place until the next
//                                  call; drawn at the next animation frame, the canvas's backing
//                                  store the frame's own size
//   takeKey()                      the next key pressed (keys.js packKey), or -1
//   audioRate()                    the sound output's own rate in Hz; 0 when the page has none
//   audioOpen(rate, channels, startFrames)  starts a stream of 1 or 2 channels at `rate` (the
//                                  browser resamples), queueing startFrames before it plays;
//                                  returns the rate it plays at, 0 when the page has no sound
//   audioWrite(ptr, frames, channels)  interleaved 16-bit frames at byte address ptr (copied)
//   audioPlayed()                  frames of the stream played so far
//   audioLatency()                 seconds from being played to being heard
//   audioClose()                   ends the stream
//   stopRequested()                true once the page has failed: the host ends the program in
//                                  order, as when a window is closed
//   error(text)                    one line on the page; the run ends
//   end(code)                      the program ended: its last screen stays, "Play again" shows
//                                  (not after an error)
// and, for the browser tests (quorvanePage.test):
//   holdAt()                       machine time (ns) of the retrace whose frame is to be held on
//                                  the canvas, -1 for none
//   held(time)                     that frame is on its way to the canvas; the machine waits
//   holding()                      while true, the machine waits
//   mixSeconds()                   seconds of the mix for the machine to keep (0: none)
// Standard output and standard error go to the browser's console.
//
// Each instance is made before its start gesture, with the data files and the settings in place,
// and first asked whether the settings read (Module._quorvane_check_settings): a setting that does
// not read shows its line at once, and nothing starts. The gesture calls its main. Where the
// module has the player's exports (player.js), the page's pause, seek and timeline use them.
//
// Where the keys go: the player's keys (keys.js PlayerKeys) are always the page's. Every other
// key goes to the machine while the focus is on the picture (#view, where the start puts it and a
// click puts it back), Tab too, or on nothing, Tab excepted, which reaches the controls; while a
// control has the focus the keys are the control's, and Esc gives the focus back to the picture.

import { AudioOutput } from './audio.js';
import { Controls } from './controls.js';
import { SeekSeconds, VolumeStep, keyAction, packKey, playerAction } from './keys.js';
import { Player } from './player.js';
import { readSettings } from './settings.js';
import { TapKey, TapReader, TouchKeys, touchScreen } from './touch.js';

const DataFiles = ['quorvane.dat', 'Quorvane.tmc'];

const stage = document.getElementById('stage');
const view = document.getElementById('view');
const canvas = document.getElementById('screen');
const overlay = document.getElementById('start');
const errorLine = document.getElementById('error');
const againButton = document.getElementById('again');
const typing = document.getElementById('typing');

const settings = readSettings(location.search);

// The frame of a text screen is 80 x 25 cells of 8 x 16 pixels; Mode X's is 320 x 400.
const TextFrameWidth = 640;

// The newest frame, drawn at the next animation frame: a 70 Hz machine on a 60 Hz screen shows
// the newest frame at each of the screen's.
class Screen {
    constructor(element) {
        this.canvas = element;
        this.context = element.getContext('2d', { alpha: false });
        this.source = null;
        this.image = null;
        this.pending = false;
        this.drawn = 0;
        this.width = element.width;  // of the newest frame
        this.onKind = null;           // called when the newest frame's kind changes
    }

    // Text or graphics, as the newest frame is.
    get newestText() {
        return this.width === TextFrameWidth;
    }

    get text() {
        return this.canvas.width === TextFrameWidth;
    }

    frame(module, ptr, width, height) {
        this.source = { module, ptr, width, height };
        if (width !== this.width) {
            this.width = width;
            this.onKind?.();
        }
        if (this.pending) return;
        this.pending = true;
        requestAnimationFrame(() => {
            this.pending = false;
            this.draw();
        });
    }

    draw() {
        const s = this.source;
        if (!s) return;
        this.source = null;
        if (this.canvas.width !== s.width || this.canvas.height !== s.height) {
            this.canvas.width = s.width;
            this.canvas.height = s.height;
        }
        if (!this.image || this.image.width !== s.width || this.image.height !== s.height)
            this.image = new ImageData(s.width, s.height);
        const from = new Uint32Array(s.module.HEAPU8.buffer, s.ptr, s.width * s.height);
        const to = new Uint32Array(this.image.data.buffer);
        // 0xAARRGGBB words to the canvas's R, G, B, A bytes (a little-endian 0xAABBGGRR word).
        for (let i = 0; i < from.length; ++i) {
            const v = from[i];
            to[i] = 0xFF000000 | (v & 0xFF00) | (v >>> 16 & 0xFF) | (v & 0xFF) << 16;
        }
        this.context.putImageData(this.image, 0, 0);
        ++this.drawn;
    }
}

const screen = new Screen(canvas);
const keys = [];
const log = [];
// What the browser tests ask of the machine: frames to hold on the canvas at set retraces (the
// machine times of those retraces, in order), and seconds of the mix to keep.
const test = {
    holds: [],
    held: null,  // the retrace of the frame held now
    mixSeconds: 0,
    release() { this.held = null; },
    playerExports: null,  // stand in for the module's player exports where set before the start
};
let audio = null;
let player = null;    // the machine's player of the run (player.js), null without one
let volume = settings.volume;
let muted = false;
let machine = null;   // the module instance of the run
let next = null;      // the instance for the next run, made and waiting for its gesture
let running = false;
let failed = false;

function fail(text) {
    failed = true;
    running = false;
    audio?.close();
    endControls();
    errorLine.textContent = text;
    errorLine.hidden = false;
    overlay.hidden = true;
    againButton.hidden = true;
}

async function fetchBytes(name) {
    const response = await fetch(new URL(name, import.meta.url));
    if (!response.ok) throw new Error(`${name} does not load: ${response.status} ${response.statusText}`);
    return new Uint8Array(await response.arrayBuffer());
}

async function compileWasm() {
    const url = new URL('quorvane.wasm', import.meta.url);
    const response = await fetch(url);
    if (!response.ok) throw new Error(`quorvane.wasm does not load: ${response.status} ${response.statusText}`);
    // Streaming needs the server to say application/wasm; not every one does.
    if (response.headers.get('Content-Type') === 'application/wasm')
        return WebAssembly.compileStreaming(response);
    return WebAssembly.compile(await response.arrayBuffer());
}

async function loadFactory() {
    try {
        return (await import('./quorvane.js')).default;
    } catch (e) {
        throw new Error(`quorvane.js does not load: ${e.message}`);
    }
}

// Started at once, while the overlay waits for the gesture.
const loaded = Promise.all([loadFactory(), compileWasm(), ...DataFiles.map(fetchBytes)]);
loaded.catch(() => {});  // said by the first prepare()

function finish(code) {
    running = false;
    audio?.close();
    endControls();
    log.push(`exit ${code}`);
    if (failed) return;
    prepareNext();
    againButton.hidden = false;
    againButton.focus();
}

// A machine switched on afresh, its main not yet called; null when its settings do not read
// (the page shows the line).
async function prepare() {
    const [createQuorvane, wasm, ...files] = await loaded;
    let module = null;
    const page = {
        frame: (ptr, width, height) => screen.frame(module, ptr, width, height),
        takeKey: () => (keys.length ? keys.shift() : -1),
        audioRate: () => (audio ? audio.rate : 0),
        audioOpen: (rate, channels, startFrames) =>
            (audio ? audio.open(channels, { rate, startFrames }) : 0),
        audioWrite: (ptr, frames, channels) => {
            const at = ptr >> 1;
            audio?.write(module.HEAP16.subarray(at, at + frames * channels));
        },
        audioPlayed: () => (audio ? audio.played() : 0),
        audioLatency: () => (audio ? audio.latency : 0),
        audioClose: () => audio?.close(),
        stopRequested: () => failed,
        error: (text) => fail(text),
        end: (code) => finish(code),
        holdAt: () => (test.holds.length ? test.holds[0] : -1),
        held: (time) => {
            test.holds.shift();
            test.held = time;
        },
        holding: () => test.held !== null,
        mixSeconds: () => test.mixSeconds,
    };
    const instance = await createQuorvane({
        quorvane: page,
        noInitialRun: true,
        preRun: [(m) => {
            module = m;
            DataFiles.forEach((name, i) => m.FS.writeFile(name, files[i]));
            Object.assign(m.ENV, settings.env);
        }],
        instantiateWasm: (imports, receive) => {
            WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm),
                                                       (e) => fail(`the machine does not start: ${e.message}`));
            return {};
        },
        print: (line) => { log.push(line); console.log(line); },
        printErr: (line) => { log.push(line); console.warn(line); },
        onAbort: (what) => fail(`The machine stopped: ${what}`),
    });
    return instance._quorvane_check_settings() ? instance : null;
}

function prepareNext() {
    next = prepare();
    next.catch((e) => fail(e.message ?? String(e)));
}

async function start() {
    if (running || failed) return;
    overlay.hidden = true;
    againButton.hidden = true;
    running = true;
    view.focus({ preventScroll: true });
    controls.wake();
    try {
        // The audio context has to be made in the gesture's own turn. Where the page cannot play
        // sound the machine finds no output, and the show plays silently.
        if (!audio && !soundProblem) {
            audio = AudioOutput.create();
            if (audio) {
                audio.onSilent = (reason) => noSound(reason);
                applyVolume();
            } else {
                noSound(AudioOutput.missing() ?? 'the browser gives the page no sound');
            }
        }
        const [instance] = await Promise.all([next, audio?.ready.catch((e) => {
            audio.context.close();
            audio = null;
            noSound(e.message);
        })]);
        if (!instance || failed) return;
        machine = instance;
        player = Player.of(test.playerExports ?? instance, { start: settings.start });
        controls.setPlayer(player);
        showTouchKeys();
        instance.callMain(settings.arguments);
        if (running) followPlayer();
    } catch (e) {
        fail(e.message ?? String(e));
    }
}

// ---- Sound, the player and the controls ------------------------------------------------------

let soundProblem = null;

function noSound(reason) {
    soundProblem = reason;
    controls.noSound(reason);
}

function applyVolume() {
    audio?.setLevel(muted ? 0 : volume / 100);
    controls.showVolume(volume, muted);
}

// A volume of its own sounds again after a mute.
function setVolume(v) {
    volume = Math.max(0, Math.min(100, v));
    muted = false;
    applyVolume();
}

function toggleMute() {
    muted = !muted;
    applyVolume();
}

function toggleFullscreen() {
    if (document.fullscreenElement ?? document.webkitFullscreenElement) {
        (document.exitFullscreen ?? document.webkitExitFullscreen)?.call(document);
    } else {
        const request = stage.requestFullscreen ?? stage.webkitRequestFullscreen;
        request?.call(stage)?.catch?.(() => {});
    }
}

// The controls follow the machine's player once an animation frame while the show runs.
let following = false;
function followPlayer() {
    if (following || !player) return;
    following = true;
    const step = () => {
        if (!running) {
            following = false;
            return;
        }
        controls.update();
        requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
}

function endControls() {
    controls.update(true);
    controls.showTouchKeys(false);
    touchKeys.closeTyping();
}

const controls = new Controls({
    togglePause: () => player?.togglePause(),
    seek: (seconds) => player?.seek(seconds),
    setVolume,
    toggleMute,
    toggleFullscreen,
});
applyVolume();

function playerKey(action) {
    switch (action) {
        case 'pause': player?.togglePause(); break;
        case 'back': player?.seekBy(-SeekSeconds); break;
        case 'forward': player?.seekBy(SeekSeconds); break;
        case 'volumeDown': setVolume(volume - VolumeStep); break;
        case 'volumeUp': setVolume(volume + VolumeStep); break;
        case 'mute': toggleMute(); break;
        case 'fullscreen': toggleFullscreen(); break;
        case 'help': controls.toggleHelp(); break;
        default: return;
    }
    if (action !== 'help' && action !== 'fullscreen') controls.wake();
}

// Keys that may repeat while held.
const RepeatingActions = ['back', 'forward', 'volumeDown', 'volumeUp'];

// ---- Touch -------------------------------------------------------------------------------------

let touched = false;  // a finger has touched the page

function pressKey(action) {
    if (running && action) keys.push(packKey(action));
}

const touchKeys = new TouchKeys(document.getElementById('touchkeys'), typing,
                                document.getElementById('typing-button'), pressKey);

// The on-screen keys show on a touch screen while the machine shows a text screen.
function showTouchKeys() {
    const on = running && (touched || touchScreen()) && screen.newestText;
    controls.showTouchKeys(on);
    if (!on) touchKeys.closeTyping();
}
screen.onKind = showTouchKeys;

// In graphics a tap is a key; in a text screen the on-screen keys are.
new TapReader(view, {
    tap: () => { if (!screen.newestText) pressKey(keyAction(TapKey)); },
    doubleTap: toggleFullscreen,
});

let lastPointer = 'mouse';
document.addEventListener('pointerdown', (e) => {
    lastPointer = e.pointerType;
    if (e.pointerType === 'touch' && !touched) {
        touched = true;
        showTouchKeys();
    }
    // A gesture that did not count for the sound (Esc does not) gets another chance.
    audio?.context.resume();
}, { capture: true });
// A double tap is the tap reader's; a double click the mouse's.
view.addEventListener('dblclick', () => { if (lastPointer === 'mouse') toggleFullscreen(); });

overlay.textContent = touchScreen() ? 'Tap to start' : 'Click to start';
overlay.addEventListener('click', start);
againButton.addEventListener('click', start);

// Where the focus is, for the keys: the picture (or the entry boxes' typing), nothing, or a control.
function focusPlace() {
    const a = document.activeElement;
    if (a === view || a === typing) return 'picture';
    if (!a || a === document.body || a === document.documentElement) return 'none';
    return 'control';
}

document.addEventListener('keydown', (event) => {
    if (!overlay.hidden) {
        // Esc does not count as a gesture for the browser's rule on sound: a show started by it
        // would wait, silent, for music that does not play. Tab moves the focus as it does.
        if (event.key === 'Escape' || event.key === 'Tab') return;
        event.preventDefault();
        start();
        return;
    }
    if (audio?.context.state === 'suspended') audio.context.resume();
    const action = playerAction(event);
    if (action) {
        event.preventDefault();
        if (!event.repeat || RepeatingActions.includes(action)) playerKey(action);
        return;
    }
    const place = focusPlace();
    if (place === 'control') {
        if (event.key === 'Escape') {
            event.preventDefault();
            view.focus({ preventScroll: true });
        }
        return;
    }
    if (place === 'none' && event.key === 'Tab') return;
    const key = keyAction(event);
    if (key && running) {
        event.preventDefault();
        keys.push(packKey(key));
    }
});

window.addEventListener('error', (e) => fail(e.error?.message ?? e.message));
window.addEventListener('unhandledrejection', (e) => fail(e.reason?.message ?? String(e.reason)));

// For the tests and the curious: the page's state.
globalThis.quorvanePage = {
    screen, keys, log, settings, test, controls,
    get audio() { return audio; },
    get module() { return machine; },
    get player() { return player; },
    get running() { return running; },
    get failed() { return failed; },
    get volume() { return volume; },
    get muted() { return muted; },
    get soundProblem() { return soundProblem; },
};

if (settings.error) fail(settings.error);
else prepareNext();
