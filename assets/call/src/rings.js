// Sound that the host writes into a ring of a shared buffer (header word 0:
// the running total of frames written, wrapping at 2^32) becomes a track.
const RING = 48000;
const RATE = 48000;

// Reads what the host wrote into a ring since the last reading.
export class RingReader {
  // channels: 1 for the microphone ring, 2 for a share's sound ring.
  constructor(buffer, channels) {
    this.buffer = buffer;
    this.channels = channels;
    this.samples = new Float32Array(buffer.data, 64, RING * channels);
    this.told = 0;
  }

  // The host says the total is now `total`: the frames since the last
  // reading, interleaved (at most one ring's worth, the newest).
  read(total) {
    let count = (total - this.told) >>> 0;
    if (count > RING) {
      this.told = (total - RING) >>> 0;
      count = RING;
    }
    const chunk = new Float32Array(count * this.channels);
    for (let i = 0; i < count; i++) {
      const at = ((this.told + i) >>> 0) % RING;
      for (let c = 0; c < this.channels; c++) chunk[i * this.channels + c] = this.samples[at * this.channels + c];
    }
    this.told = total >>> 0;
    return chunk;
  }
}

// A track of sound handed to it as it comes, played by an audio graph (which
// keeps the browser's audio service playing while it is open).
export class GraphTrack {
  constructor(context, channels) {
    this.channels = channels;
    this.fifo = [];
    this.fifoFrames = 0;
    this.node = context.createScriptProcessor(1024, 1, channels);
    this.destination = context.createMediaStreamDestination();
    this.node.onaudioprocess = (event) => this.fill(event.outputBuffer);
    this.node.connect(this.destination);
    this.track = this.destination.stream.getAudioTracks()[0];
  }

  push(chunk) {
    if (!chunk.length) return;
    this.fifo.push(chunk);
    this.fifoFrames += chunk.length / this.channels;
    // Never more than half a second behind.
    while (this.fifoFrames > RING / 2 && this.fifo.length > 1) {
      this.fifoFrames -= this.fifo.shift().length / this.channels;
    }
  }

  fill(output) {
    const frames = output.length;
    const outs = [];
    for (let c = 0; c < this.channels; c++) outs.push(output.getChannelData(c));
    let i = 0;
    while (i < frames && this.fifo.length) {
      const chunk = this.fifo[0];
      const have = chunk.length / this.channels;
      const n = Math.min(have, frames - i);
      for (let k = 0; k < n; k++) {
        for (let c = 0; c < this.channels; c++) outs[c][i + k] = chunk[k * this.channels + c];
      }
      i += n;
      this.fifoFrames -= n;
      if (n === have) this.fifo.shift();
      else this.fifo[0] = chunk.subarray(n * this.channels);
    }
    for (; i < frames; i++) for (let c = 0; c < this.channels; c++) outs[c][i] = 0;
  }

  stop() {
    this.node.onaudioprocess = null;
    this.node.disconnect();
    this.track.stop();
  }
}

// A track of sound handed to it as it comes, without an audio graph: the
// browser's audio service opens no stream for it. Where the browser cannot
// make one, supported() is false.
export class PushedTrack {
  static supported() {
    return typeof MediaStreamTrackGenerator === 'function' && typeof AudioData === 'function';
  }

  constructor(channels) {
    this.channels = channels;
    // eslint-disable-next-line no-undef
    this.track = new MediaStreamTrackGenerator({ kind: 'audio' });
    this.writer = this.track.writable.getWriter();
    // Microseconds, as the browser's clock runs; a gap (nothing pushed while
    // the microphone was closed) starts again from now.
    this.next = 0;
  }

  push(chunk) {
    const frames = chunk.length / this.channels;
    if (!frames || this.track.readyState !== 'live') return;
    const now = performance.now() * 1000;
    if (this.next < now - 100000) this.next = now;
    // eslint-disable-next-line no-undef
    const data = new AudioData({
      format: 'f32', sampleRate: RATE, numberOfFrames: frames, numberOfChannels: this.channels,
      timestamp: Math.round(this.next), data: chunk,
    });
    this.next += (frames * 1000000) / RATE;
    this.writer.write(data).catch(() => {});
  }

  stop() {
    this.writer.close().catch(() => {});
    this.track.stop();
  }
}

// A ring read into a graph's track (a share's sound).
export class RingTrack {
  constructor(context, buffer, channels) {
    this.buffer = buffer;
    this.reader = new RingReader(buffer, channels);
    this.out = new GraphTrack(context, channels);
    this.track = this.out.track;
  }

  take(total) {
    this.out.push(this.reader.read(total));
  }

  stop() {
    this.out.stop();
  }
}
