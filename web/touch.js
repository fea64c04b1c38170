// The show by touch: taps and double taps on the picture, the on-screen keys of the text screens,
// and the touch screen's own keyboard for the setup screens' entry boxes.
//
// A tap is a press that moves little and lets go soon. A single one counts only once no second
// one has followed within DoubleTapMs (the two would be a double tap: fullscreen), so its key
// reaches the machine that much later.

import { keyAction } from './keys.js';

export const DoubleTapMs = 300;
const TapMs = 500;
const TapSlop = 12;        // CSS pixels a tap may move
const DoubleTapSlop = 40;  // and a double tap's second tap lie from the first

// The key a tap on the picture is in the main run: the Space bar.
export const TapKey = Object.freeze({ key: ' ', code: 'Space' });

// Taps on `element` by touch or pen (a mouse clicks): tap() after DoubleTapMs without a second
// one, doubleTap() at once on the second.
export class TapReader {
    constructor(element, { tap, doubleTap }) {
        this.onTap = tap;
        this.onDoubleTap = doubleTap;
        this.down = null;
        this.last = null;
        this.timer = 0;
        element.addEventListener('pointerdown', (e) => {
            if (e.pointerType === 'mouse' || !e.isPrimary) return;
            this.down = { id: e.pointerId, x: e.clientX, y: e.clientY, t: e.timeStamp };
        });
        element.addEventListener('pointercancel', () => { this.down = null; });
        element.addEventListener('pointerup', (e) => this.up(e));
    }

    up(e) {
        const d = this.down;
        this.down = null;
        if (!d || e.pointerId !== d.id) return;
        if (Math.hypot(e.clientX - d.x, e.clientY - d.y) > TapSlop || e.timeStamp - d.t > TapMs) return;
        const l = this.last;
        if (l && e.timeStamp - l.t <= DoubleTapMs && Math.hypot(e.clientX - l.x, e.clientY - l.y) <= DoubleTapSlop) {
            clearTimeout(this.timer);
            this.last = null;
            this.onDoubleTap();
            return;
        }
        this.last = { x: e.clientX, y: e.clientY, t: e.timeStamp };
        clearTimeout(this.timer);
        this.timer = setTimeout(() => {
            this.last = null;
            this.onTap();
        }, DoubleTapMs);
    }
}

// The on-screen keys (buttons with data-key, a key name as a keydown event has it) and the
// button that brings up the touch screen's keyboard for the input `typing`. press(action) gets
// each key as keys.js keyAction reads it.
export class TouchKeys {
    constructor(panel, typing, typingButton, press) {
        this.typing = typing;
        for (const button of panel.querySelectorAll('button[data-key]')) {
            // The focus stays where it was: a physical keyboard's keys still go to the show.
            button.addEventListener('pointerdown', (e) => e.preventDefault());
            button.addEventListener('click', () => press(keyAction({ key: button.dataset.key })));
        }
        typingButton.addEventListener('click', () => typing.focus());
        // What the touch screen's keyboard types arrives as input, not as keys; a hardware
        // keyboard's keys are taken at keydown (page.js) and never get here.
        typing.addEventListener('input', (e) => {
            for (const c of e.data ?? '') {
                const action = keyAction({ key: c });
                if (action) press(action);
            }
            typing.value = '';
        });
    }

    // The keyboard goes away with the text screen.
    closeTyping() {
        if (document.activeElement === this.typing) this.typing.blur();
    }
}

// Whether the page's main pointer is a finger.
export function touchScreen() {
    return globalThis.matchMedia?.('(pointer: coarse)').matches ?? false;
}
