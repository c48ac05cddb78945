// Sound that the host writes into a ring of a shared buffer (header word 0:
// the running total of frames written, wrapping at 2^32) becomes a track.
const RING = 48000;

export class RingTrack {
  // channels: 1 for the microphone ring, 2 for a share's sound ring.
  constructor(context, buffer, channels) {
    this.buffer = buffer;
    this.channels = channels;
    this.samples = new Float32Array(buffer.data, 64, RING * channels);
    this.told = 0;
    this.fifo = [];
    this.fifoFrames = 0;
    this.node = context.createScriptProcessor(1024, 1, channels);
    this.destination = context.createMediaStreamDestination();
    this.node.onaudioprocess = (event) => this.fill(event.outputBuffer);
    this.node.connect(this.destination);
    this.track = this.destination.stream.getAudioTracks()[0];
  }

  // The host says the total is now `total`.
  take(total) {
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
    this.fifo.push(chunk);
    this.fifoFrames += count;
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
