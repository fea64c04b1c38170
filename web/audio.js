// The page's audio output: an AudioContext, made on the start gesture (the browser lets a page
// make sound only after one), and for each stream of the machine an AudioWorkletNode (worklet.js)
// fed with chunks of interleaved 16-bit samples at the stream's rate. The page's own volume is a
// gain after the worklet: what the machine mixed is never touched.

const WorkletUrl = new URL('worklet.js', import.meta.url);

// The time constant of a change of volume, in seconds: quick, but without a click.
const GainSmoothing = 0.015;

export class AudioOutput {
    // Why the page cannot play sound here, or null when it can.
    static missing() {
        const Context = globalThis.AudioContext ?? globalThis.webkitAudioContext;
        if (!Context) return 'this browser has no Web Audio';
        if (!globalThis.AudioWorkletNode || !('audioWorklet' in Context.prototype)) {
            return globalThis.isSecureContext === false
                ? 'the browser gives a page served over plain http from another machine no AudioWorklet'
                : 'this browser has no AudioWorklet';
        }
        return null;
    }

    // Call from the gesture's own handler, before anything is awaited. Null where the page
    // cannot play sound (missing() says why). The worklet's script loads meanwhile: `ready`
    // rejects when it does not.
    static create() {
        if (AudioOutput.missing()) return null;
        const Context = globalThis.AudioContext ?? globalThis.webkitAudioContext;
        const context = new Context({ latencyHint: 'interactive' });
        context.resume();
        if (!context.audioWorklet) {
            context.close();
            return null;
        }
        return new AudioOutput(context, AudioOutput.load(context));
    }

    static async load(context) {
        try {
            await context.audioWorklet.addModule(WorkletUrl);
        } catch (e) {
            throw new Error(`the sound output does not load: ${e.message ?? e}`);
        }
    }

    constructor(context, ready = Promise.resolve()) {
        this.context = context;
        this.ready = ready;              // the worklet's script is in the context
        this.stream = null;              // the stream being played, until closed
        this.node = null;
        this.pending = [];               // chunks written before the node was there
        this.channels = 2;
        this.written = 0;
        this.report = null;
        this.level = 1;                  // the page's volume, 0 to 1 (0 while muted)
        this.gain = null;
        // Once the worklet of a context made after the start does not load, the stream plays on
        // in silence: its frames count as played as the wall clock goes, so that the machine's
        // music still moves. `onSilent(reason)` hears of it.
        this.silent = null;
        this.silentSince = 0;
        this.onSilent = null;
        this.ready.catch(() => {});
    }

    get rate() {
        return this.context.sampleRate;
    }

    // Seconds between a frame leaving the worklet and reaching the speakers, as the browser
    // tells it.
    get latency() {
        return (this.context.baseLatency ?? 0) + (this.context.outputLatency ?? 0);
    }

    // Starts a stream of `channels` (1 or 2) channels at `rate` if the browser takes it (it
    // resamples for the speakers), else at the rate it has; returns the stream's rate. What is
    // written plays once the node is there, a moment later. startFrames: frames to queue before
    // it plays, at the start and after running dry; capacity: the most it can hold queued.
    open(channels, { rate = this.rate, startFrames = 0, capacity = 2 * rate } = {}) {
        this.close();
        if (rate !== this.rate) this.changeRate(rate);
        const stream = this.stream = {};
        this.channels = channels === 1 ? 1 : 2;
        this.written = 0;
        this.report = null;
        this.pending = [];
        this.silentSince = performance.now();
        if (this.silent) return this.rate;
        this.ready.then(() => {
            if (this.stream !== stream) return;
            this.node = new AudioWorkletNode(this.context, 'quorvane-output', {
                numberOfInputs: 0,
                numberOfOutputs: 1,
                outputChannelCount: [2],
                processorOptions: { channels: this.channels, capacity, startFrames },
            });
            this.node.port.onmessage = (e) => { this.report = e.data; };
            this.node.connect(this.output());
            for (const chunk of this.pending) this.post(chunk);
            this.pending = [];
        }, (e) => {
            if (this.stream === stream) this.goSilent(e.message);
        });
        return this.rate;
    }

    goSilent(reason) {
        if (this.silent) return;
        // Nothing of the stream played before: the worklet never was there.
        this.silent = reason;
        this.pending = [];
        this.silentSince = performance.now();
        this.onSilent?.(reason);
    }

    // The gain the worklet plays into, made with the context's first node.
    output() {
        if (!this.gain) {
            this.gain = this.context.createGain();
            this.gain.gain.value = this.level;
            this.gain.connect(this.context.destination);
        }
        return this.gain;
    }

    // The page's volume: 0 to 1.
    setLevel(level) {
        this.level = level;
        this.gain?.gain.setTargetAtTime(level, this.context.currentTime, GainSmoothing);
    }

    // A context at another rate. After the start gesture the page may make one that plays.
    changeRate(rate) {
        let context;
        try {
            context = new this.context.constructor({ latencyHint: 'interactive', sampleRate: rate });
        } catch {
            return;  // a rate the browser does not take: the stream keeps the context's
        }
        const old = this.context;
        this.context = context;
        this.gain = null;
        context.resume();
        old.close();
        this.ready = AudioOutput.load(context);
        this.ready.catch(() => {});
    }

    post(chunk) {
        // Handed over, not copied: the chunk is empty here afterwards.
        this.node.port.postMessage(chunk, [chunk.buffer]);
    }

    // Queues interleaved samples (an Int16Array of whole frames; copied).
    write(samples) {
        if (!this.stream) return;
        const chunk = samples.slice();
        this.written += Math.floor(chunk.length / this.channels);
        if (this.silent) return;
        if (this.node) this.post(chunk);
        else this.pending.push(chunk);
    }

    // Frames of the stream the worklet has played by now: its last report, moved on by the time
    // the context has rendered since if it was playing then, and never past what was written.
    played() {
        if (this.silent) {
            const since = Math.round(((performance.now() - this.silentSince) / 1000) * this.rate);
            return Math.min(this.written, Math.max(0, since));
        }
        const r = this.report;
        if (!r) return 0;
        if (!r.playing) return r.played;
        const since = Math.max(0, Math.round(this.context.currentTime * this.rate) - r.contextFrame);
        return Math.min(this.written, r.played + since);
    }

    queued() {
        return this.written - this.played();
    }

    stats() {
        const r = this.report ?? { underruns: 0, dropped: 0 };
        return {
            rate: this.rate, written: this.written, played: this.played(),
            underruns: r.underruns, dropped: r.dropped,
        };
    }

    close() {
        this.stream = null;
        this.pending = [];
        if (!this.node) return;
        this.node.port.postMessage('close');
        this.node.disconnect();
        this.node = null;
    }
}
