// Sharing: the host's frames and sound, published.
import { Track } from 'livekit-client';
import { call, restRings, send } from './page.js';
import { sendState } from './peers.js';

// A still screen sends no frames, so a watcher who comes in then would get
// nothing to start from: the last frame goes out again once a second.
const SHARE_REFRESH_MS = 1000;

// The host's frames are drawn on a canvas, whose stream is what is published.
export function startShare(cmd) {
  stopShare();
  const canvas = document.createElement('canvas');
  canvas.width = 16;
  canvas.height = 16;
  call.share = {
    fps: Math.max(1, Number(cmd.fps) || 30),
    audio: cmd.audio === true,
    bitrate: Number(cmd.bitrate) || 8000000,
    canvas,
    context: canvas.getContext('2d'),
    buffer: null,
    gen: -1,
    slot: 0,
    ring: null,
    track: null,
    soundPublished: false,
    image: null,
    drawn: 0,
    refresh: 0,
  };
  const share = call.share;
  share.refresh = setInterval(() => {
    if (!share.image || performance.now() - share.drawn < SHARE_REFRESH_MS) return;
    share.context.putImageData(share.image, 0, 0);
    share.drawn = performance.now();
  }, SHARE_REFRESH_MS);
}

export async function publishShare(room) {
  const share = call.share;
  if (!share || !share.buffer) throw new Error("The screen isn't coming through.");
  share.track = share.canvas.captureStream(share.fps).getVideoTracks()[0];
  await room.localParticipant.publishTrack(share.track, {
    source: Track.Source.ScreenShare,
    simulcast: false,
    videoEncoding: { maxBitrate: share.bitrate, maxFramerate: share.fps },
  });
  if (share.audio && share.ring) {
    const ring = share.ring;
    await room.localParticipant.publishTrack(ring.track,
                                             { source: Track.Source.ScreenShareAudio });
    // The sound, or the share, may have stopped while it was being published.
    if (share.ring === ring && call.share === share) share.soundPublished = true;
    else room.localParticipant.unpublishTrack(ring.track).catch(() => {});
  }
  sendState(true);
  return { sound: share.soundPublished };
}

export function stopShare() {
  const share = call.share;
  call.share = null;
  if (!share) return;
  clearInterval(share.refresh);
  if (share.ring) share.ring.stop();
  restRings();
  if (share.track) share.track.stop();
  const room = call.room;
  if (room) {
    for (const track of [share.track, share.ring && share.ring.track]) {
      if (track) room.localParticipant.unpublishTrack(track).catch(() => {});
    }
  }
}

// The host's sound of the share stopped, maybe after it was published: the
// share goes on silent, with no sound track left standing, and a client that
// heard "sound" is told.
export function dropShareSound(share) {
  share.audio = false;
  const ring = share.ring;
  share.ring = null;
  if (!ring) return;
  ring.stop();
  restRings();
  if (!share.soundPublished) return;
  share.soundPublished = false;
  if (call.room) call.room.localParticipant.unpublishTrack(ring.track).catch(() => {});
  send({ ev: 'shareSound', sound: false });
  sendState(true);
}

export function takeScreen(gen, slot, w, h) {
  const share = call.share;
  if (!share || !share.buffer || share.buffer.closed || gen !== share.gen) return;
  if ((slot !== 0 && slot !== 1) || !(w > 0 && h > 0) || w * h * 4 > share.slot) return;
  const from = share.buffer.u8.subarray(64 + slot * share.slot, 64 + slot * share.slot + w * h * 4);
  if (share.canvas.width !== w || share.canvas.height !== h) {
    share.canvas.width = w;
    share.canvas.height = h;
  }
  const image = new ImageData(w, h);
  const to = image.data;
  // The host's pixels are blue, green, red, alpha.
  for (let i = 0; i < to.length; i += 4) {
    to[i] = from[i + 2];
    to[i + 1] = from[i + 1];
    to[i + 2] = from[i];
    to[i + 3] = 255;
  }
  share.context.putImageData(image, 0, 0);
  share.image = image;
  share.drawn = performance.now();
  Atomics.store(share.buffer.u32, slot, 0);
  share.buffer.flush(slot * 4, 4);
}
