// The microphone: in speaker mode the host's echo-cancelled one, handed over
// through a ring; else, or when the host has none here, the browser's own.
import { Track } from 'livekit-client';
import { GraphTrack, PushedTrack } from './rings.js';
import { audioContext, call, log, restRings, why } from './page.js';
import { sendState } from './peers.js';

// How long the microphone waits for the host's echo-cancelled one to deliver
// (the host gives its capture 8 s to start) before the browser's own is used.
const ECHO_WAIT_MS = 9000;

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
  // Closed while it was opening: it stays closed.
  if (opening !== call.micOpening && !call.micWanted) await local.setMicrophoneEnabled(false);
}

// Closes the microphone: nothing captures it any more, by the host or the
// browser (a muted track of the browser's own is stopped).
export async function closeMic(room) {
  call.micOpening += 1;
  settleEcho(call.echoWait, false);
  micOff();
  stopEcho();
  if (room) await room.localParticipant.setMicrophoneEnabled(false);
}

// The host's microphone stopped, or will not start: an open microphone goes
// on with the browser's own.
export function echoEnded() {
  stopEcho();
  settleEcho(call.echoWait, false);
  const room = call.room;
  if (!room || !call.micWanted || call.micPath !== 'echo') return;
  publishMic(room, 'own', call.micOpening)
    .then(() => sendState(true))
    .catch((error) => log('warn', 'could not switch the microphone: ' + why(error)));
}

// The devices or Speaker mode changed: an open microphone opens again with them.
export async function reopenMic() {
  if (call.room && call.micWanted) await openMic(call.room);
}

export function micOptions() {
  return {
    deviceId: call.devices.audioinput || undefined,
    echoCancellation: call.clean,
    noiseSuppression: call.clean,
    autoGainControl: true,
  };
}
