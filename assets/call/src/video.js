// Feeds one watched video into the host's buffer for its key: frames no
// larger than the size asked for, written only into a free slot, the slot's
// flag set, then announced with "#f".
export class VideoFeed {
  constructor(key, control) {
    this.key = key;
    this.control = control;
    this.buffer = null;
    this.gen = 0;
    this.slot = 0;
    this.asked = 0;
    this.width = 0;
    this.height = 0;
    this.fps = 30;
    this.source = null;
    this.element = null;
    this.timer = null;
    this.canvas = null;
  }

  // Frames of at most w x h at fps from now on: the source starts again, and
  // a buffer too small for them is asked for.
  want(w, h, fps) {
    this.width = Math.max(0, Number(w) | 0);
    this.height = Math.max(0, Number(h) | 0);
    this.fps = Math.max(1, Number(fps) || 30);
    this.stopSource();
    const bytes = this.width * this.height * 4;
    if (bytes > 0 && (!this.buffer || this.slot < bytes)) {
      this.asked = bytes;
      this.control(`#buf ${this.key} ${bytes}`);
    }
  }

  // The host's buffer for this key.
  take(buffer) {
    this.buffer = buffer;
    this.gen = buffer.json.gen | 0;
    this.slot = Number(buffer.json.slot) || 0;
    this.asked = 0;
  }

  // A frame of fw x fh fits within the size asked for, keeping its shape.
  fit(sw, sh) {
    if (!(sw > 0 && sh > 0) || !(this.width > 0 && this.height > 0)) return [0, 0];
    const scale = Math.min(1, this.width / sw, this.height / sh);
    return [Math.max(1, Math.round(sw * scale)), Math.max(1, Math.round(sh * scale))];
  }

  // One frame from anything a canvas can draw.
  drawFrom(source, sw, sh) {
    const [fw, fh] = this.fit(sw, sh);
    if (!fw) return false;
    const need = fw * fh * 4;
    if (!this.buffer || this.buffer.closed || this.slot < need) {
      const want = this.width * this.height * 4;
      if (this.asked !== want && want > 0) {
        this.asked = want;
        this.control(`#buf ${this.key} ${want}`);
      }
      return false;
    }
    const u32 = this.buffer.u32;
    let slot = -1;
    if (Atomics.load(u32, 0) === 0) slot = 0;
    else if (Atomics.load(u32, 1) === 0) slot = 1;
    if (slot < 0) return false;
    if (!this.canvas || this.canvas.width !== fw || this.canvas.height !== fh) {
      this.canvas = new OffscreenCanvas(fw, fh);
    }
    const context = this.canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(source, 0, 0, fw, fh);
    const pixels = context.getImageData(0, 0, fw, fh).data;
    const at = 64 + slot * this.slot;
    this.buffer.u8.set(pixels, at);
    Atomics.store(u32, slot, 1);
    this.buffer.flush(at, need);
    this.buffer.flush(slot * 4, 4);
    this.control(`#f ${this.key} ${this.gen} ${slot} ${fw} ${fh}`);
    return true;
  }

  // Follows a media track (or none) at the asked frame rate.
  follow(track) {
    if (this.source === track) return;
    this.stopSource();
    this.source = track;
    if (!track) return;
    const element = document.createElement('video');
    element.muted = true;
    element.playsInline = true;
    element.srcObject = new MediaStream([track]);
    element.play().catch(() => {});
    this.element = element;
    this.timer = setInterval(() => {
      if (element.readyState >= 2) this.drawFrom(element, element.videoWidth, element.videoHeight);
    }, Math.max(1, Math.round(1000 / Math.max(1, this.fps))));
  }

  stopSource() {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    if (this.element) {
      this.element.srcObject = null;
      this.element = null;
    }
    this.source = null;
  }

  stop() {
    this.stopSource();
    this.buffer = null;
  }
}
