// The microphone: in speaker mode the host's echo-cancelled one, handed over
// through a ring; else, or when the host has none here, the browser's own.
import { Track, TrackEvent } from 'livekit-client';
import { GraphTrack, PushedTrack } from './rings.js';
import { audioContext, call, log, restRings, send, why } from './page.js';
import { sendState } from './peers.js';

// How long the microphone waits for the host's echo-cancelled one to deliver
// (the host gives its capture 8 s to start) before the browser's own is used.
const ECHO_WAIT_MS = 9000;
// How long the page may take to move an open microphone to another capture
// before it counts as stopped: the host's capture may take ECHO_WAIT_MS.
const MOVE_WAIT_MS = 12000;

function percent(text) {
  if (!text) return '-';
  return Array.from(new TextEncoder().encode(text), (b) => {
    const c = String.fromCharCode(b);
    return /[A-Za-z0-9\-._~]/.test(c) ? c : '%' + b.toString(16).toUpperCase().padStart(2, '0');
  }).join('');
}

// The host knows a device by the sound server's name for it, which is the
// label the browser shows; the browser's own ids mean nothing outside it.
// The system's device, and one the browser does not list, go as "-".
async function deviceName(kind, id) {
  if (!id || id === 'default' || id === 'communications') return '';
  const list = await navigator.mediaDevices.enumerateDevices();
  const device = list.find((d) => d.kind === kind && d.deviceId === id);
  return device ? device.label : '';
}

export function micOff() {
  call.micAsked += 1;
  if (call.transport) call.transport.control('#mic off');
}

// Asks the host for its echo-cancelled microphone; true once it is asked.
async function micLine() {
  if (!call.transport || !call.room || call.speaker === 'off') return false;
  const asked = ++call.micAsked;
  let names = ['', ''];
  try {
    names = await Promise.all([deviceName('audioinput', call.devices.audioinput),
      deviceName('audiooutput', call.devices.audiooutput)]);
  } catch (error) {
    log('warn', 'could not name the devices for Speaker mode: ' + why(error));
  }
  if (asked !== call.micAsked || !call.room || call.speaker === 'off') return false;
  call.transport.control(`#mic ${call.speaker} 0 ${percent(names[0])} ${percent(names[1])}`);
  return true;
}

export function settleEcho(wait, delivers) {
  if (!wait || call.echoWait !== wait) return;
  call.echoWait = null;
  clearTimeout(wait.timer);
  wait.resolve(delivers);
}

// Starts the host's echo-cancelled microphone: true once its first sound
// came, false when the host says it has none here (headphones, a failure)
// or is not heard from in time.
function startEcho() {
  settleEcho(call.echoWait, false);
  return new Promise((resolve) => {
    const wait = { resolve, timer: 0 };
    wait.timer = setTimeout(() => settleEcho(wait, false), ECHO_WAIT_MS);
    call.echoWait = wait;
    micLine().then((asked) => {
      if (!asked) settleEcho(wait, false);
    });
  });
}

export function stopEcho() {
  if (!call.echo) return;
  call.echo = null;
  restRings();
}

// The track the host's microphone is handed to: pushed into a track where
// the browser can, else through the rings' graph.
export function echoSource() {
  if (!call.micSource) {
    call.micSource = PushedTrack.supported() ? new PushedTrack(1) : new GraphTrack(audioContext(), 1);
  }
  return call.micSource;
}

export function dropEchoSource() {
  const source = call.micSource;
  call.micSource = null;
  if (source) source.stop();
  restRings();
}

// Unpublishes the microphone, whichever it is, and lets go of its capture.
async function unpublishMic(room) {
  const publication = room.localParticipant.getTrackPublication(Track.Source.Microphone);
  if (publication && publication.track) {
    await room.localParticipant.unpublishTrack(publication.track, true).catch(() => {});
  }
  if (call.micPath === 'echo') dropEchoSource();
  call.micPath = null;
}

// Opens the microphone: the host's echo-cancelled one in speaker mode, else
// (or when it has none here) the browser's own.
export async function openMic(room) {
  const opening = ++call.micOpening;
  const echo = call.speaker !== 'off' && await startEcho();
  if (opening !== call.micOpening || call.room !== room) return;
  await publishMic(room, echo ? 'echo' : 'own', opening);
}

async function publishMic(room, path, opening) {
  if (call.micPath && call.micPath !== path) await unpublishMic(room);
  if (opening !== call.micOpening || call.room !== room) return;
  const local = room.localParticipant;
  if (path === 'echo') {
    const source = echoSource();
    const publication = local.getTrackPublication(Track.Source.Microphone);
    if (publication && publication.track && publication.track.mediaStreamTrack === source.track) {
      await local.setMicrophoneEnabled(true);
    } else {
      await local.publishTrack(source.track, { source: Track.Source.Microphone, name: 'microphone' });
    }
  } else {
    await local.setMicrophoneEnabled(true, micOptions());
  }
  call.micPath = path;
  watchCapture(room);
  // Closed while it was opening: it stays closed.
  if (opening !== call.micOpening && !call.micWanted) {
    await local.setMicrophoneEnabled(false);
    releaseCapture(room);
  }
}

// Closes the microphone: nothing captures it any more, by the host or the
// browser (a muted track of the browser's own is stopped).
export async function closeMic(room) {
  call.micOpening += 1;
  settleEcho(call.echoWait, false);
  micOff();
  stopEcho();
  if (!room) return;
  // livekit-client mutes only after what it is doing with the microphone
  // (an unmute's new capture, a publication on its way) is done: the capture
  // it holds now is let go at once, and whatever it opens meanwhile after.
  releaseCapture(room);
  await room.localParticipant.setMicrophoneEnabled(false);
  releaseCapture(room);
}

// The browser's own capture of a microphone the member does not want open is
// stopped, and its track muted so that the next opening captures again.
export function releaseCapture(room) {
  if (call.micWanted || !room) return;
  const publication = room.localParticipant.getTrackPublication(Track.Source.Microphone);
  const track = publication && publication.track;
  if (!track || track.isUserProvided) return;
  if (track.mediaStreamTrack && track.mediaStreamTrack.readyState === 'live') {
    track.mediaStreamTrack.stop();
  }
  if (!track.isMuted) track.mute().catch(() => {});
}

// Whether the microphone is open and something captures it: what the page
// tells as the member's microphone. While the page itself moves it to
// another capture, it counts as open until that is done.
export function micLive(room) {
  if (!room) return false;
  if (call.micMoving > 0 && call.micWanted) return true;
  const publication = room.localParticipant.getTrackPublication(Track.Source.Microphone);
  const track = publication && publication.track;
  return !!track && !publication.isMuted && !!track.mediaStreamTrack &&
    track.mediaStreamTrack.readyState === 'live';
}

// The microphone the member wants open has stopped and could not go on with
// another capture: the client hears of it and the page lets go of it, so
// that a press opens it afresh.
function micStopped(room) {
  log('warn', 'the microphone stopped');
  call.micWanted = false;
  send({ ev: 'micEnded' });
  closeMic(room)
    .catch((error) => log('warn', 'could not close the microphone: ' + why(error)))
    .then(() => sendState(true));
}

// The page moves an open microphone to another capture: the member hears of
// it only when that fails or does not end in time. Counted as moving before
// the move starts, since its first step (letting go of the old capture)
// tells the client at once.
async function moveMic(room, move) {
  call.micMoving += 1;
  let timer = 0;
  try {
    await Promise.race([move(), new Promise((resolve) => {
      timer = setTimeout(resolve, MOVE_WAIT_MS);
    })]);
  } catch (error) {
    log('warn', 'could not switch the microphone: ' + why(error));
  } finally {
    clearTimeout(timer);
    call.micMoving -= 1;
  }
  if (call.room !== room) return;
  if (call.micWanted && !micLive(room)) micStopped(room);
  else sendState(true);
}

// Follows the browser's own capture: when its device goes away (unplugged, a
// headset's battery) the microphone has stopped. livekit-client would take
// the system's device in its place without a word; the member is told
// instead, and a press opens whatever is there now. Whatever it captures
// while the member does not want the microphone is let go.
const watched = new WeakSet();
export function watchCapture(room) {
  const publication = room.localParticipant.getTrackPublication(Track.Source.Microphone);
  const track = publication && publication.track;
  if (!track || track.isUserProvided || watched.has(track)) return;
  watched.add(track);
  track.on(TrackEvent.Ended, () => {
    if (call.room !== room || !call.micWanted || call.micPath !== 'own') return;
    micStopped(room);
  });
  track.on(TrackEvent.Restarted, () => {
    if (call.room === room) releaseCapture(room);
  });
}

// The host's microphone stopped, or will not start: an open microphone goes
// on with the browser's own, unless it was the microphone that went ("gone").
export function echoEnded(reason) {
  stopEcho();
  settleEcho(call.echoWait, false);
  const room = call.room;
  if (!room || !call.micWanted || call.micPath !== 'echo') return;
  if (reason === 'gone') micStopped(room);
  else moveMic(room, () => publishMic(room, 'own', call.micOpening));
}

// The devices or Speaker mode changed: an open microphone opens again with them.
export async function reopenMic() {
  const room = call.room;
  if (room && call.micWanted) await moveMic(room, () => openMic(room));
}

export function micOptions() {
  return {
    deviceId: call.devices.audioinput || undefined,
    echoCancellation: call.clean,
    noiseSuppression: call.clean,
    autoGainControl: true,
  };
}
