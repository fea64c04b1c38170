// The machine's player controls as the page sees them: pause, seek and the timeline of the show's
// phases. The machine keeps them (a pause stops its time and its music; a seek runs it afresh,
// silently on the virtual clock, to the moment asked, and hands it back to the real clock); the
// page only asks. A module without every one of these exports has no player controls: the page
// hides them.
//
//   _quorvane_player_state()        0 while the controls do not apply (the start-up and the sound
//                                   setup screens, before the show and after its end); 1 while
//                                   the show plays, 2 while it is paused
//   _quorvane_player_time()         seconds on the show's timeline of the frame last handed to
//                                   the page
//   _quorvane_player_pause(paused)  1: pause, 0: play on; taken at the program's next wait, not
//                                   while the state is 0
//   _quorvane_player_seek(seconds)  go to that moment of the show (the machine brings it within
//                                   0 .. length); a pause stays a pause; taken at the program's next
//                                   wait, not while the state is 0
//   _quorvane_timeline_length()     the show's length in seconds, learnt from a silent run on the
//                                   virtual clock when the machine starts; 0 until it is known
//   _quorvane_timeline_phase(i)     the second at which phase i (Phases below) begins on the
//                                   timeline; negative while it is not known
//
// The page calls them from its own event handlers and animation frames, at any time after main
// was called, never from inside one of its Module.quorvane functions (those run inside the
// program's own step).

export const PlayerExports = Object.freeze([
    '_quorvane_player_state', '_quorvane_player_time', '_quorvane_player_pause',
    '_quorvane_player_seek', '_quorvane_timeline_length', '_quorvane_timeline_phase',
]);

export const Phases = Object.freeze(['intro', 'scroll-in', 'main run', 'finale']);

export const PlayerState = Object.freeze({ Off: 0, Playing: 1, Paused: 2 });

export class Player {
    // The player of a module instance, or null when the module has no player controls.
    // start: the moment to go to (seconds) as soon as the controls apply; 0 for none.
    static of(machine, { start = 0 } = {}) {
        if (!machine || !PlayerExports.every((name) => typeof machine[name] === 'function')) return null;
        return new Player(machine, start);
    }

    constructor(machine, start) {
        this.machine = machine;
        this.start = start > 0 ? start : 0;
        this.timeline = null;
    }

    get state() {
        return this.machine._quorvane_player_state();
    }

    get available() {
        return this.state !== PlayerState.Off;
    }

    get paused() {
        return this.state === PlayerState.Paused;
    }

    get time() {
        return this.machine._quorvane_player_time();
    }

    // What the controls show, read once an animation frame: the state, the time and the timeline
    // ({ length, phases: [{ name, start, end }] }, null until the machine knows it). The first
    // time the controls apply it asks for the address's moment.
    poll() {
        const state = this.state;
        if (state !== PlayerState.Off && this.start > 0) {
            this.machine._quorvane_player_seek(this.start);
            this.start = 0;
        }
        if (!this.timeline) this.timeline = this.readTimeline();
        return { state, time: state === PlayerState.Off ? 0 : this.time, timeline: this.timeline };
    }

    readTimeline() {
        const length = this.machine._quorvane_timeline_length();
        if (!(length > 0)) return null;
        const starts = Phases.map((_, i) => this.machine._quorvane_timeline_phase(i));
        if (starts.some((s) => !(s >= 0))) return null;
        const phases = Phases.map((name, i) => ({
            name, start: Math.min(starts[i], length), end: Math.min(starts[i + 1] ?? length, length),
        }));
        return { length, phases };
    }

    // False where the controls do not apply now.
    setPaused(paused) {
        if (!this.available) return false;
        this.machine._quorvane_player_pause(paused ? 1 : 0);
        return true;
    }

    togglePause() {
        return this.setPaused(!this.paused);
    }

    // To `seconds`, brought within the timeline where the page knows it.
    seek(seconds) {
        if (!this.available) return false;
        const length = this.timeline?.length ?? Infinity;
        this.machine._quorvane_player_seek(Math.max(0, Math.min(seconds, length)));
        return true;
    }

    seekBy(seconds) {
        return this.available && this.seek(this.time + seconds);
    }
}

// Seconds as the controls show them: m:ss.
export function formatTime(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
