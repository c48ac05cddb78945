// Everything the call plays, mixed in the page: each remote voice and screen
// sound through a gain of its own, and the host's sounds. One element plays
// the mix on the chosen output: this browser's audio graph cannot choose one.
export class Mix {
  constructor(context) {
    this.context = context;
    // Where every input meets; what the output plays.
    this.bus = context.createGain();
    const out = context.createMediaStreamDestination();
    this.bus.connect(out);
    this.element = new Audio();
    this.element.srcObject = out.stream;
    this.element.play().catch(() => {});
    this.inputs = new Map();
    this.sound = null;
  }

  // A received track joins the mix under its key, at gain (0 silences it).
  add(key, track, gain) {
    this.remove(key);
    const stream = new MediaStream([track]);
    // Chromium passes received sound into the audio graph only while a media
    // element plays the same stream; this one plays it silently.
    const holder = new Audio();
    holder.muted = true;
    holder.srcObject = stream;
    holder.play().catch(() => {});
    const source = this.context.createMediaStreamSource(stream);
    const node = this.context.createGain();
    node.gain.value = gain;
    source.connect(node);
    node.connect(this.bus);
    this.inputs.set(key, { holder, source, node });
  }

  gain(key, value) {
    const input = this.inputs.get(key);
    if (input) input.node.gain.setValueAtTime(value, this.context.currentTime);
  }

  remove(key) {
    const input = this.inputs.get(key);
    if (!input) return;
    this.inputs.delete(key);
    input.source.disconnect();
    input.node.disconnect();
    input.holder.srcObject = null;
  }

  clear() {
    for (const key of Array.from(this.inputs.keys())) this.remove(key);
  }

  // The output device by the browser's id; none: the system's.
  output(deviceId) {
    if (!this.element.setSinkId) return Promise.resolve();
    return this.element.setSinkId(deviceId || '');
  }

  // Plays a WAV (base64) into the mix, once or looped, instead of any
  // sound before it.
  async play(base64, loop) {
    this.stop();
    const playing = { source: null };
    this.sound = playing;
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const decoded = await this.context.decodeAudioData(bytes.buffer);
    if (this.sound !== playing) return;
    const source = this.context.createBufferSource();
    source.buffer = decoded;
    source.loop = loop;
    source.connect(this.bus);
    source.onended = () => {
      if (this.sound === playing) this.sound = null;
      source.disconnect();
    };
    playing.source = source;
    source.start();
  }

  stop() {
    const playing = this.sound;
    this.sound = null;
    if (playing && playing.source) playing.source.stop();
  }
}
