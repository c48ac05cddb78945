// The call that every part of the page works on, and what they all use: the
// way to the host, its log, the rings' audio graph and the mix.
import { Mix } from './mix.js';
import { PushedTrack } from './rings.js';
import { scrub } from './scrub.js';

export const call = {
  transport: null,
  room: null,
  // The room has been joined (not merely being joined).
  joined: false,
  url: '',
  token: '',
  leaving: false,
  clean: true,
  speaker: 'auto',
  devices: { audioinput: null, audiooutput: null, videoinput: null },
  feeds: new Map(),
  gains: new Map(),
  screenGains: new Map(),
  share: null,
  // The host's echo-cancelled microphone while it runs: its ring and
  // generation.
  echo: null,
  micGen: 0,
  // The member wants the microphone open. It is captured only then: by the
  // host (speaker mode) or else by the browser, never by both.
  micWanted: false,
  // Where the open microphone comes from: 'echo', 'own' or null.
  micPath: null,
  // The track the host's microphone is handed to, while published.
  micSource: null,
  // Raised by every opening and closing: an opening still waiting goes on
  // only while it is the newest.
  micOpening: 0,
  // Moves of an open microphone to another capture under way (the host's
  // stopped, a device went or was changed).
  micMoving: 0,
  // An opening waiting for the host's microphone to deliver.
  echoWait: null,
  // Raised by every "#mic" line asked for: a line still looking up its
  // device names goes out only while it is the newest.
  micAsked: 0,
  audio: null,
  mix: null,
  lastState: '',
};
// For a look from outside the page (tests drive a feed with a drawn frame).
window.zendrelCall = call;

export function send(event) {
  call.transport.post(JSON.stringify(event));
}
function clean(text) {
  return scrub(text, [call.token]);
}
export function log(level, text) {
  send({ ev: 'log', level, text: clean(text) });
}
export function why(error) {
  return clean(error && error.message ? error.message : String(error));
}
// The rings' graph (a share's sound; speaker mode's microphone where the
// browser cannot push sound into a track), while a ring runs; the mix has one
// of its own, only while something in it can be heard. An open graph keeps
// the browser's audio service playing.
export function audioContext() {
  if (!call.audio) call.audio = new AudioContext({ sampleRate: 48000 });
  return call.audio;
}
// Without a ring the rings' graph has nothing to make: it is closed.
export function restRings() {
  const micGraph = call.micSource && !(call.micSource instanceof PushedTrack);
  if (!call.audio || micGraph || (call.share && call.share.ring)) return;
  const context = call.audio;
  call.audio = null;
  context.close().catch(() => {});
}
export function mix() {
  if (!call.mix) call.mix = new Mix();
  return call.mix;
}
