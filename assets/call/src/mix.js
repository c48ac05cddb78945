// Everything the call plays, mixed in the page: each remote voice and screen
// sound through a gain of its own, and the host's sounds. One element plays
// the mix on the chosen output: this browser's audio graph cannot choose one.
//
// An audio graph keeps the browser's audio service playing, silence included,
// for as long as its context is open (a suspended one too), so the mix has a
// graph only while something in it can be heard: an input that is not muted
// and not at gain 0, or a host sound. Then the graph is made at once; when
// nothing can be heard it is closed, the element paused and each silent
// input's holder let go of its stream: a paused holder still keeps an output
// stream open on the sound server, playing silence. Until a holder plays
// again a voice's first packets wait in the browser's receive buffer, so the
// start of a voice is played, not lost.
export class Mix {
  constructor() {
    this.element = new Audio();
    this.inputs = new Map();
    this.sound = null;
    // The graph while there is one: its context, and the bus where every
    // input meets, which the output plays.
    this.context = null;
    this.bus = null;
    // Listeners of the mix (a test's analyser): told (context, bus) of each
    // graph made.
    this.taps = [];
  }

  // A received track joins the mix under its key, at gain (0 silences it);
  // a muted one waits for its sender to unmute it.
  add(key, track, gain, muted) {
    this.drop(key);
    const stream = new MediaStream([track]);
    // Chromium passes received sound into the audio graph only while a media
    // element plays the same stream; this one plays it silently.
    const holder = new Audio();
    holder.muted = true;
    const input = { holder, stream, track, gain, muted: muted === true, source: null, node: null };
    // A track the browser ends can be heard no more.
    track.addEventListener('ended', () => {
      if (this.inputs.get(key) === input) this.settle();
    });
    this.inputs.set(key, input);
    if (this.context) this.join(input);
    this.settle();
  }

  gain(key, value) {
    const input = this.inputs.get(key);
    if (!input) return;
    input.gain = value;
    if (input.node) input.node.gain.setValueAtTime(value, this.context.currentTime);
    this.settle();
  }

  // The sender muted (true) or unmuted the input.
  muted(key, muted) {
    const input = this.inputs.get(key);
    if (!input) return;
    input.muted = muted === true;
    this.settle();
  }

  remove(key) {
    if (this.drop(key)) this.settle();
  }

  clear() {
    for (const key of Array.from(this.inputs.keys())) this.drop(key);
    this.settle();
  }

  // The mix has a graph, which plays or is about to.
  get awake() {
    return this.context !== null;
  }

  // The output device by the browser's id; none: the system's.
  output(deviceId) {
    if (!this.element.setSinkId) return Promise.resolve();
    return this.element.setSinkId(deviceId || '');
  }

  // Plays a WAV (base64) into the mix, once or looped, instead of any
  // sound before it.
  async play(base64, loop) {
    this.end();
    const playing = { source: null };
    this.sound = playing;
    // The graph is made now; the sound starts once decoded, from its first
    // sample.
    this.settle();
    let decoded;
    try {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      decoded = await this.context.decodeAudioData(bytes.buffer);
    } catch (error) {
      if (this.sound === playing) {
        this.sound = null;
        this.settle();
      }
      throw error;
    }
    // While the sound is wanted the graph stays: it is the one decoded in.
    if (this.sound !== playing || !this.context) return;
    const source = this.context.createBufferSource();
    source.buffer = decoded;
    source.loop = loop;
    source.connect(this.bus);
    source.onended = () => {
      source.disconnect();
      if (this.sound !== playing) return;
      this.sound = null;
      this.settle();
    };
    playing.source = source;
    source.start();
  }

  stop() {
    this.end();
    this.settle();
  }

  end() {
    const playing = this.sound;
    this.sound = null;
    if (playing && playing.source) playing.source.stop();
  }

  drop(key) {
    const input = this.inputs.get(key);
    if (!input) return false;
    this.inputs.delete(key);
    this.part(input);
    input.holder.pause();
    input.holder.srcObject = null;
    return true;
  }

  // An input into the graph, through its gain.
  join(input) {
    input.source = this.context.createMediaStreamSource(input.stream);
    input.node = this.context.createGain();
    input.node.gain.value = input.gain;
    input.source.connect(input.node);
    input.node.connect(this.bus);
  }

  part(input) {
    if (input.source) input.source.disconnect();
    if (input.node) input.node.disconnect();
    input.source = null;
    input.node = null;
  }

  wake() {
    const context = new AudioContext({ sampleRate: 48000 });
    const bus = context.createGain();
    const out = context.createMediaStreamDestination();
    bus.connect(out);
    this.context = context;
    this.bus = bus;
    for (const input of this.inputs.values()) this.join(input);
    this.element.srcObject = out.stream;
    this.element.play().catch(() => {});
    for (const tap of this.taps) tap(context, bus);
  }

  rest() {
    const context = this.context;
    this.context = null;
    this.bus = null;
    for (const input of this.inputs.values()) this.part(input);
    this.element.pause();
    this.element.srcObject = null;
    context.close().catch(() => {});
  }

  // Makes or closes the graph, and plays or pauses each input's holder, as
  // what can be heard says.
  settle() {
    let live = this.sound !== null;
    for (const input of this.inputs.values()) {
      const heard = !input.muted && input.gain > 0 && input.track.readyState === 'live';
      live = live || heard;
      const holder = input.holder;
      if (heard && holder.paused) {
        if (!holder.srcObject) holder.srcObject = input.stream;
        holder.play().catch(() => {});
      } else if (!heard && holder.srcObject) {
        holder.pause();
        holder.srcObject = null;
      }
    }
    if (live && !this.context) this.wake();
    else if (!live && this.context) this.rest();
  }
}

// livekit-client opens an audio graph of its own for each room it joins (to
// start audio elements sooner) and keeps it open until the room is left, so
// the browser's audio service would play silence all through a call. The
// page plays no element of the room's (the mix takes the tracks): a room is
// handed this graph, closed already, and leaves a graph it was handed alone.
let closedContext = null;
export function closedAudioContext() {
  if (!closedContext) {
    closedContext = new AudioContext();
    closedContext.close().catch(() => {});
  }
  return closedContext;
}
