// The page's control bar and what goes with it: play and pause, the timeline of the show's
// phases, mute and volume, the keys' help, fullscreen, and the line that says why there is no
// sound. The bar lies under the picture where the page has room for it, and otherwise over the
// picture's foot only while the pointer moves (or the bar has the focus or the pointer): after
// IdleMs without, it moves off the picture altogether.
//
// Pointer presses on the controls leave the focus where it was, so that the keys of someone who
// clicked "mute" still go to the show; Tab reaches the controls while the focus is not on the
// picture, and Esc on a control gives it back to the picture (page.js).

import { MachineKeys, PlayerKeys, VolumeStep } from './keys.js';
import { Phases, PlayerState, formatTime } from './player.js';

const IdleMs = 2000;
const HelpMs = 6000;
const NoticeMs = 10000;
const SeekStep = 5, SeekBigStep = 30;

// A horizontal slider from 0 to `max`: dragged with any pointer (the focus stays put), moved by
// the arrows, Page Up and Down, Home and End while it has the focus. input(value) while it moves,
// change(value) once it is let go.
class Slider {
    constructor(element, { step, bigStep, input, change, label }) {
        this.element = element;
        this.step = step;
        this.bigStep = bigStep;
        this.input = input;
        this.change = change;
        this.label = label;
        this.max = 0;
        this.value = 0;
        this.dragging = null;
        this.enabled = true;
        element.addEventListener('pointerdown', (e) => this.press(e));
        element.addEventListener('pointermove', (e) => this.move(e));
        element.addEventListener('pointerup', (e) => this.release(e));
        element.addEventListener('pointercancel', (e) => this.release(e, false));
        element.addEventListener('keydown', (e) => this.key(e));
    }

    show(value, max = this.max) {
        this.max = max;
        this.value = Math.max(0, Math.min(value, max));
        this.element.style.setProperty('--at', `${max > 0 ? (100 * this.value) / max : 0}%`);
        this.element.setAttribute('aria-valuemax', String(Math.round(max)));
        this.element.setAttribute('aria-valuenow', String(Math.round(this.value)));
        this.element.setAttribute('aria-valuetext', this.label(this.value, max));
    }

    enable(on) {
        this.enabled = on;
        this.element.setAttribute('aria-disabled', String(!on));
        if (!on && this.dragging !== null) this.release(null, false);
    }

    at(event) {
        const r = this.element.getBoundingClientRect();
        return r.width > 0 ? (Math.max(0, Math.min(event.clientX - r.left, r.width)) / r.width) * this.max : 0;
    }

    press(event) {
        if (event.button !== 0) return;
        event.preventDefault();
        if (!this.enabled || this.max <= 0) return;
        this.dragging = event.pointerId;
        this.element.setPointerCapture?.(event.pointerId);
        this.element.closest('#bar')?.classList.add('dragging');
        this.show(this.at(event));
        this.input(this.value);
    }

    move(event) {
        if (event.pointerId !== this.dragging) return;
        this.show(this.at(event));
        this.input(this.value);
    }

    release(event, commit = true) {
        if (this.dragging === null || (event && event.pointerId !== this.dragging)) return;
        if (event && commit) this.show(this.at(event));
        this.dragging = null;
        this.element.closest('#bar')?.classList.remove('dragging');
        if (commit) this.change(this.value);
    }

    key(event) {
        if (!this.enabled || event.ctrlKey || event.altKey || event.metaKey) return;
        const moves = {
            ArrowLeft: -this.step, ArrowDown: -this.step, ArrowRight: this.step, ArrowUp: this.step,
            PageDown: -this.bigStep, PageUp: this.bigStep, Home: -Infinity, End: Infinity,
        };
        if (!(event.key in moves)) return;
        event.preventDefault();
        this.show(this.value + moves[event.key]);
        this.input(this.value);
        this.change(this.value);
    }
}

export class Controls {
    // page: what the controls ask of the page: togglePause(), seek(seconds), setVolume(v),
    // toggleMute(), toggleFullscreen().
    constructor(page) {
        this.page = page;
        const $ = (id) => document.getElementById(id);
        this.stage = $('stage');
        this.bar = $('bar');
        this.playButton = $('play');
        this.timeElement = $('time');
        this.muteButton = $('mute');
        this.helpButton = $('help-button');
        this.fullscreenButton = $('fullscreen');
        this.helpPanel = $('help');
        this.notice = $('notice');
        this.touchKeys = $('touchkeys');
        this.player = null;
        this.timeline = null;  // the one drawn
        this.scrubbing = false;
        this.idleTimer = 0;
        this.helpTimer = 0;
        this.noticeTimer = 0;

        this.timelineSlider = new Slider($('timeline'), {
            step: SeekStep, bigStep: SeekBigStep, label: (v, max) => `${formatTime(v)} of ${formatTime(max)}`,
            input: (v) => { this.scrubbing = true; this.showTime(v); },
            change: (v) => { this.scrubbing = false; this.page.seek(v); },
        });
        this.volumeSlider = new Slider($('volume'), {
            step: VolumeStep / 2, bigStep: VolumeStep, label: (v) => `${Math.round(v)} %`,
            input: (v) => this.page.setVolume(Math.round(v)),
            change: (v) => this.page.setVolume(Math.round(v)),
        });
        this.volumeSlider.show(100, 100);

        const click = (button, what) => {
            // A pointer press leaves the focus where it was; the keyboard's Enter and Space
            // still click.
            button.addEventListener('pointerdown', (e) => { if (e.button === 0) e.preventDefault(); });
            button.addEventListener('click', what);
        };
        click(this.playButton, () => this.page.togglePause());
        click(this.muteButton, () => this.page.toggleMute());
        click(this.helpButton, () => this.toggleHelp());
        click(this.fullscreenButton, () => this.page.toggleFullscreen());
        const fullscreenEnabled = document.fullscreenEnabled ?? document.webkitFullscreenEnabled;
        this.fullscreenButton.hidden = !fullscreenEnabled;

        this.fillHelp();
        for (const type of ['pointermove', 'pointerdown'])
            this.stage.addEventListener(type, () => this.wake(), { passive: true });
        new ResizeObserver(() => this.layout()).observe(this.stage);
        document.addEventListener('fullscreenchange', () => this.layout());
        this.layout();
        this.wake();
    }

    // ---- Where the bar goes, and when it shows ----------------------------------------------

    // Under the picture when the page is tall enough for the bar and what lies under it there,
    // else over the picture's foot.
    layout() {
        const width = this.stage.clientWidth, height = this.stage.clientHeight;
        const below = [this.bar, this.touchKeys]
            .reduce((sum, e) => sum + (e.hidden ? 0 : e.offsetHeight), 0);
        const docked = height - Math.min(height, (width * 3) / 4) >= below;
        this.stage.classList.toggle('overlay', !docked);
        this.stage.style.setProperty('--dock', docked ? `${below}px` : '0px');
    }

    get docked() {
        return !this.stage.classList.contains('overlay');
    }

    // The pointer moved, or a key of the player's was pressed: the bar shows for a while.
    wake() {
        this.stage.classList.remove('idle');
        clearTimeout(this.idleTimer);
        this.idleTimer = setTimeout(() => this.stage.classList.add('idle'), IdleMs);
    }

    // True while the bar shows.
    get shown() {
        return this.docked || !this.stage.classList.contains('idle') || this.bar.matches(':focus-within');
    }

    // ---- The machine's player ----------------------------------------------------------------

    // The machine's player (player.js), or null: without one, play, pause and the timeline are
    // hidden.
    setPlayer(player) {
        this.player = player;
        this.timeline = null;
        for (const e of this.bar.querySelectorAll('.player')) e.hidden = !player;
        if (player) this.update();
        this.layout();
    }

    // Once an animation frame while the show runs: what the machine says of its player. With
    // `ended`, the run is over and its machine is not asked again.
    update(ended = false) {
        if (!this.player) return;
        const { state, time, timeline } = ended ? { state: PlayerState.Off, time: 0, timeline: this.timeline }
                                                : this.player.poll();
        const on = state !== PlayerState.Off;
        this.playButton.disabled = !on;
        this.playButton.dataset.paused = String(state === PlayerState.Paused);
        const label = state === PlayerState.Paused ? 'Play' : 'Pause';
        this.playButton.setAttribute('aria-label', label);
        this.playButton.title = `${label} (P)`;
        if (timeline !== this.timeline) this.drawTimeline(timeline);
        this.timelineSlider.enable(on && !!timeline);
        if (!this.scrubbing) {
            this.timelineSlider.show(on ? time : 0, timeline?.length ?? 0);
            this.showTime(on ? time : 0);
        }
    }

    drawTimeline(timeline) {
        this.timeline = timeline;
        const phases = document.getElementById('phases');
        phases.replaceChildren();
        if (!timeline) return;
        for (const phase of timeline.phases) {
            const span = document.createElement('span');
            span.className = phase.name.replace(' ', '-');
            span.style.width = `${(100 * (phase.end - phase.start)) / timeline.length}%`;
            span.title = `${phase.name}: from ${formatTime(phase.start)}`;
            phases.append(span);
        }
    }

    showTime(seconds) {
        const length = this.timeline?.length;
        this.timeElement.textContent = length ? `${formatTime(seconds)} / ${formatTime(length)}`
                                              : formatTime(seconds);
        const phase = this.timeline?.phases.find((p) => seconds >= p.start && seconds < p.end);
        this.timelineSlider.element.title = phase ? `${phase.name} (J and L: 5 s back and on)` : '';
    }

    // ---- Sound ------------------------------------------------------------------------------

    showVolume(volume, muted) {
        this.volumeSlider.show(muted ? 0 : volume, 100);
        this.muteButton.setAttribute('aria-pressed', String(muted));
        const label = muted ? 'Sound on' : 'Mute';
        this.muteButton.setAttribute('aria-label', label);
        this.muteButton.title = `${label} (M)`;
    }

    // No sound, and why: a line at the top of the page for a while, and for good in the help and
    // on the sound controls, which are switched off.
    noSound(reason) {
        const text = `No sound: ${reason}. The show plays silently.`;
        this.notice.textContent = text;
        this.notice.hidden = false;
        const help = document.getElementById('help-sound');
        help.textContent = text;
        help.hidden = false;
        this.muteButton.disabled = true;
        this.muteButton.title = text;
        this.volumeSlider.enable(false);
        clearTimeout(this.noticeTimer);
        this.noticeTimer = setTimeout(() => { this.notice.hidden = true; }, NoticeMs);
    }

    // ---- The on-screen keys ------------------------------------------------------------------

    showTouchKeys(on) {
        if (this.touchKeys.hidden === !on) return;
        this.touchKeys.hidden = !on;
        this.layout();
    }

    // ---- Help -----------------------------------------------------------------------------------

    fillHelp() {
        const table = document.getElementById('help-keys');
        const row = (keys, does) => {
            const tr = document.createElement('tr');
            const th = document.createElement('th');
            const td = document.createElement('td');
            th.textContent = keys;
            td.textContent = does;
            tr.append(th, td);
            table.append(tr);
        };
        for (const k of PlayerKeys) row(k.shown, k.does);
        for (const k of MachineKeys) row(k.shown, k.does);
        row('a tap on the picture', 'the Space key; a double tap or a double click: fullscreen');
        document.getElementById('help-focus').textContent =
            'Keys go to the show while the picture has the focus, Tab too. With the focus ' +
            'elsewhere (click beside the picture), Tab reaches the controls; Esc on a control, ' +
            'or a click on the picture, gives the focus back to the picture.';
    }

    get helpShown() {
        return !this.helpPanel.hidden;
    }

    // Over the picture for a few seconds; the show goes on under it.
    toggleHelp() {
        clearTimeout(this.helpTimer);
        const show = this.helpPanel.hidden;
        this.helpPanel.hidden = !show;
        this.helpButton.setAttribute('aria-expanded', String(show));
        if (show) this.helpTimer = setTimeout(() => this.toggleHelp(), HelpMs);
    }
}
