// The page's sound output on the audio rendering thread. Interleaved 16-bit sample frames come
// from the page in chunks through the port (postMessage: no shared memory, so a site needs no
// cross-origin isolation headers) into a ring, and play out one render quantum at a time. Every
// few quanta the processor tells the page how many frames of the stream it has played, and the
// context's frame count at the end of that quantum, so that the page knows what is being heard.
//
// processorOptions: channels (1 or 2) of the chunks; capacity of the ring in frames; startFrames:
// how much has to be queued before it plays, at the start and again after running dry.

const ReportQuanta = 4;

class QuorvaneOutput extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const o = options.processorOptions ?? {};
        this.channels = o.channels === 1 ? 1 : 2;
        this.capacity = Math.max(o.capacity ?? 65536, 128);
        this.startFrames = Math.min(o.startFrames ?? 0, this.capacity);
        this.ring = [new Float32Array(this.capacity), new Float32Array(this.capacity)];
        this.written = 0;  // frames that came in
        this.played = 0;   // frames that went out
        this.dropped = 0;  // frames that found the ring full
        this.underruns = 0;
        this.waiting = true;
        this.quanta = 0;
        this.closed = false;
        this.port.onmessage = (e) => this.receive(e.data);
    }

    receive(message) {
        if (message === 'close') {
            this.closed = true;
            return;
        }
        const samples = message;
        const frames = Math.floor(samples.length / this.channels);
        const room = this.capacity - (this.written - this.played);
        const n = Math.min(frames, room);
        this.dropped += frames - n;
        const [left, right] = this.ring;
        for (let i = 0, at = this.written % this.capacity; i < n; ++i, at = (at + 1) % this.capacity) {
            if (this.channels === 2) {
                left[at] = samples[2 * i] / 32768;
                right[at] = samples[2 * i + 1] / 32768;
            } else {
                left[at] = right[at] = samples[i] / 32768;
            }
        }
        this.written += n;
    }

    process(inputs, outputs) {
        const out = outputs[0];
        const left = out[0], right = out[1] ?? out[0];
        const n = left.length;
        const queued = this.written - this.played;
        if (this.waiting && queued > 0 && queued >= this.startFrames) this.waiting = false;
        const take = this.waiting ? 0 : Math.min(n, queued);
        for (let i = 0, at = this.played % this.capacity; i < take; ++i, at = (at + 1) % this.capacity) {
            left[i] = this.ring[0][at];
            right[i] = this.ring[1][at];
        }
        left.fill(0, take);
        if (right !== left) right.fill(0, take);
        this.played += take;
        if (!this.waiting && take < n) {
            ++this.underruns;
            this.waiting = true;
        }
        if (++this.quanta % ReportQuanta === 0) {
            this.port.postMessage({
                played: this.played, playing: !this.waiting, contextFrame: currentFrame + n,
                underruns: this.underruns, dropped: this.dropped,
            });
        }
        return !this.closed;
    }
}

registerProcessor('quorvane-output', QuorvaneOutput);
