// The call page: runs the call with livekit-client for the client's call
// engine, which drives it with JSON commands ({"cmd":...}, answered once per
// "id" with {"ev":"result"}) and follows its events; "#" lines and shared
// buffers go between it and the host's media.
import { DisconnectReason, Room, RoomEvent, Track } from 'livekit-client';
import { localDevices } from './devices.js';
import { Mix, closedAudioContext } from './mix.js';
import { quietSounds } from './quiet.js';
import { GraphTrack, PushedTrack, RingReader, RingTrack } from './rings.js';
import { scrub } from './scrub.js';
import { startTransport } from './transport.js';
import { VideoFeed } from './video.js';

quietSounds();

// How long the microphone waits for the host's echo-cancelled one to deliver
// (the host gives its capture 8 s to start) before the browser's own is used.
const ECHO_WAIT_MS = 9000;

// How long each asked command may take: a little less than the client waits.
const LIMITS = {
  connect: 29000, leave: 4500, mic: 19000, camera: 29000, useDevice: 19000, devices: 19000,
  speaker: 14000, clean: 9500, shareStart: 19000, sharePublish: 24000, shareStop: 4500,
};

const call = {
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

function send(event) {
  call.transport.post(JSON.stringify(event));
}
function clean(text) {
  return scrub(text, [call.token]);
}
function log(level, text) {
  send({ ev: 'log', level, text: clean(text) });
}
function why(error) {
  return clean(error && error.message ? error.message : String(error));
}
// The rings' graph (a share's sound; speaker mode's microphone where the
// browser cannot push sound into a track), while a ring runs; the mix has one
// of its own, only while something in it can be heard. An open graph keeps
// the browser's audio service playing.
function audioContext() {
  if (!call.audio) call.audio = new AudioContext({ sampleRate: 48000 });
  return call.audio;
}
// Without a ring the rings' graph has nothing to make: it is closed.
function restRings() {
  const micGraph = call.micSource && !(call.micSource instanceof PushedTrack);
  if (!call.audio || micGraph || (call.share && call.share.ring)) return;
  const context = call.audio;
  call.audio = null;
  context.close().catch(() => {});
}
function mix() {
  if (!call.mix) call.mix = new Mix();
  return call.mix;
}
function percent(text) {
  if (!text) return '-';
  return Array.from(new TextEncoder().encode(text), (b) => {
    const c = String.fromCharCode(b);
    return /[A-Za-z0-9\-._~]/.test(c) ? c : '%' + b.toString(16).toUpperCase().padStart(2, '0');
  }).join('');
}

// ---------------------------------------------------------------------------
// Participants

function peerOf(p, local) {
  return {
    id: p.identity,
    local,
    name: p.name || '',
    muted: !p.isMicrophoneEnabled,
    camera: p.isCameraEnabled,
    screen: p.isScreenShareEnabled,
    level: Math.round((p.audioLevel || 0) * 1000) / 1000,
    speaking: !!p.isSpeaking,
  };
}

function sendState(force) {
  const room = call.room;
  if (!room || !call.joined || call.leaving) return;
  const peers = [peerOf(room.localParticipant, true)];
  for (const p of room.remoteParticipants.values()) peers.push(peerOf(p, false));
  const text = JSON.stringify({ ev: 'state', peers });
  if (!force && text === call.lastState) return;
  call.lastState = text;
  call.transport.post(text);
}

function participant(identity) {
  const room = call.room;
  if (!room) return null;
  if (room.localParticipant.identity === identity) return room.localParticipant;
  return room.getParticipantByIdentity ? room.getParticipantByIdentity(identity)
                                       : room.remoteParticipants.get(identity) || null;
}

// The playback gain of one person's voice or screen sound (1 until told).
function gainFor(identity, source) {
  const gains = source === Track.Source.ScreenShareAudio ? call.screenGains : call.gains;
  return gains.has(identity) ? gains.get(identity) : 1;
}

function applyGains(p) {
  if (!p || !p.audioTrackPublications || !call.mix) return;
  for (const publication of p.audioTrackPublications.values()) {
    if (!publication.track) continue;
    call.mix.gain(publication.trackSid, gainFor(p.identity, publication.source));
  }
}

function refreshFeeds() {
  for (const feed of call.feeds.values()) {
    const p = participant(feed.identity);
    const source = feed.kind === 'screen' ? Track.Source.ScreenShare : Track.Source.Camera;
    const publication = p ? p.getTrackPublication(source) : null;
    const track = publication && publication.track && !publication.isMuted
      ? publication.track.mediaStreamTrack : null;
    feed.follow(track || null);
  }
}

function changed() {
  sendState(false);
  refreshFeeds();
  followLevels();
}

// Levels move while someone speaks: a fresh picture four times a second
// then. Otherwise every change comes with an event, and the page at rest
// wakes for nothing.
const LEVELS_MS = 250;
let levelsTimer = 0;

function anyoneSpeaking(room) {
  if (room.localParticipant.isSpeaking) return true;
  for (const p of room.remoteParticipants.values()) if (p.isSpeaking) return true;
  return false;
}

function followLevels() {
  const room = call.room;
  const wanted = !!room && call.joined && anyoneSpeaking(room);
  if (wanted && !levelsTimer) {
    levelsTimer = setInterval(() => {
      sendState(false);
      followLevels();
    }, LEVELS_MS);
  } else if (!wanted && levelsTimer) {
    clearInterval(levelsTimer);
    levelsTimer = 0;
  }
}

function wire(room) {
  for (const event of [RoomEvent.ParticipantConnected, RoomEvent.ParticipantDisconnected,
    RoomEvent.TrackPublished, RoomEvent.TrackUnpublished, RoomEvent.TrackMuted,
    RoomEvent.TrackUnmuted, RoomEvent.LocalTrackPublished, RoomEvent.LocalTrackUnpublished,
    RoomEvent.ActiveSpeakersChanged, RoomEvent.ParticipantNameChanged]) {
    room.on(event, () => {
      if (room === call.room) changed();
    });
  }
  room.on(RoomEvent.TrackSubscribed, (track, publication, p) => {
    if (room !== call.room) return;
    if (track.kind === Track.Kind.Audio) {
      mix().add(publication.trackSid, track.mediaStreamTrack,
                gainFor(p.identity, publication.source), publication.isMuted);
    }
    changed();
  });
  // A muted voice carries no sound: the mix may rest until it is unmuted.
  for (const event of [RoomEvent.TrackMuted, RoomEvent.TrackUnmuted]) {
    room.on(event, (publication) => {
      if (room !== call.room || !call.mix || !publication) return;
      call.mix.muted(publication.trackSid, publication.isMuted);
    });
  }
  room.on(RoomEvent.TrackUnsubscribed, (_track, publication) => {
    if (room !== call.room) return;
    if (call.mix) call.mix.remove(publication.trackSid);
    changed();
  });
  room.on(RoomEvent.Disconnected, (reason) => {
    if (room !== call.room) return;
    const wasLeaving = call.leaving;
    endRoom();
    if (!wasLeaving) {
      send({ ev: 'dropped', reason: reason === DisconnectReason.DUPLICATE_IDENTITY ? 'duplicate'
        : String(DisconnectReason[reason] || reason || 'unknown').toLowerCase() });
    }
  });
  room.on(RoomEvent.MediaDevicesError, (error) => log('warn', 'a device failed: ' + why(error)));
}

function endRoom() {
  const room = call.room;
  call.room = null;
  call.joined = false;
  call.lastState = '';
  call.micWanted = false;
  call.micPath = null;
  call.micOpening += 1;
  settleEcho(call.echoWait, false);
  stopEcho();
  dropEchoSource();
  stopShare();
  for (const feed of call.feeds.values()) feed.stopSource();
  if (call.mix) call.mix.clear();
  if (room) room.removeAllListeners();
  followLevels();
  return room;
}

// ---------------------------------------------------------------------------
// Speaker mode: the host's echo-cancelled microphone, through a ring.

// The host knows a device by the sound server's name for it, which is the
// label the browser shows; the browser's own ids mean nothing outside it.
// The system's device, and one the browser does not list, go as "-".
async function deviceName(kind, id) {
  if (!id || id === 'default' || id === 'communications') return '';
  const list = await navigator.mediaDevices.enumerateDevices();
  const device = list.find((d) => d.kind === kind && d.deviceId === id);
  return device ? device.label : '';
}

function micOff() {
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

function settleEcho(wait, delivers) {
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

function stopEcho() {
  if (!call.echo) return;
  call.echo = null;
  restRings();
}

// The track the host's microphone is handed to: pushed into a track where
// the browser can, else through the rings' graph.
function echoSource() {
  if (!call.micSource) {
    call.micSource = PushedTrack.supported() ? new PushedTrack(1) : new GraphTrack(audioContext(), 1);
  }
  return call.micSource;
}

function dropEchoSource() {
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
async function openMic(room) {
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
async function closeMic(room) {
  call.micOpening += 1;
  settleEcho(call.echoWait, false);
  micOff();
  stopEcho();
  if (room) await room.localParticipant.setMicrophoneEnabled(false);
}

// The host's microphone stopped, or will not start: an open microphone goes
// on with the browser's own.
function echoEnded() {
  stopEcho();
  settleEcho(call.echoWait, false);
  const room = call.room;
  if (!room || !call.micWanted || call.micPath !== 'echo') return;
  publishMic(room, 'own', call.micOpening)
    .then(() => sendState(true))
    .catch((error) => log('warn', 'could not switch the microphone: ' + why(error)));
}

// The devices or Speaker mode changed: an open microphone opens again with them.
async function reopenMic() {
  if (call.room && call.micWanted) await openMic(call.room);
}

function micOptions() {
  return {
    deviceId: call.devices.audioinput || undefined,
    echoCancellation: call.clean,
    noiseSuppression: call.clean,
    autoGainControl: true,
  };
}

// ---------------------------------------------------------------------------
// Sharing: the host's frames and sound, published.

// A still screen sends no frames, so a watcher who comes in then would get
// nothing to start from: the last frame goes out again once a second.
const SHARE_REFRESH_MS = 1000;

function stopShare() {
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
function dropShareSound(share) {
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

function takeScreen(gen, slot, w, h) {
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

// ---------------------------------------------------------------------------
// Host lines and buffers

function onLine(line) {
  const t = line.trim().split(/\s+/);
  const n = (i) => Number(t[i]);
  switch (t[0]) {
    case '#m':
      if (call.echo && n(1) === call.echo.gen) {
        echoSource().push(call.echo.reader.read(n(2) >>> 0));
        if (call.echoWait) settleEcho(call.echoWait, true);
      }
      break;
    case '#a':
      if (call.share && call.share.ring && n(1) === call.share.gen) call.share.ring.take(n(2) >>> 0);
      break;
    case '#s':
      takeScreen(n(1), n(2), n(3), n(4));
      break;
    case '#nomic':
      if (n(1) >= call.micGen) {
        log('warn', 'Speaker mode is off: ' + decodeURIComponent(t.slice(3).join(' ')));
        echoEnded();
      }
      break;
    case '#nosound':
      if (call.share && n(1) === call.share.gen) dropShareSound(call.share);
      break;
    default:
      break;
  }
}

function onBuffer(buffer) {
  const json = buffer.json || {};
  if (json.kind === 'video') {
    const feed = call.feeds.get(Number(json.key));
    if (feed) feed.take(buffer);
  } else if (json.kind === 'mic') {
    stopEcho();
    call.micGen = json.gen | 0;
    call.echo = { buffer, reader: new RingReader(buffer, 1), gen: json.gen | 0 };
  } else if (json.kind === 'screen' && call.share) {
    call.share.buffer = buffer;
    call.share.gen = json.gen | 0;
    call.share.slot = Number(json.slot) || 0;
  } else if (json.kind === 'sound' && call.share) {
    call.share.ring = new RingTrack(audioContext(), buffer, 2);
  }
}

// ---------------------------------------------------------------------------
// Commands

const commands = {
  async connect(cmd) {
    if (call.room) await commands.leave();
    call.clean = cmd.clean !== false;
    call.speaker = typeof cmd.speaker === 'string' ? cmd.speaker : 'auto';
    call.devices = {
      audioinput: cmd.micDevice || null,
      audiooutput: cmd.output || null,
      videoinput: cmd.cameraDevice || null,
    };
    call.url = String(cmd.url || '');
    call.token = String(cmd.token || '');
    call.leaving = false;
    // The page plays the call itself (Mix), on the chosen output.
    const room = new Room({
      adaptiveStream: false,
      // A muted microphone of the browser's own is not captured.
      stopMicTrackOnMute: true,
      dynacast: true,
      webAudioMix: { audioContext: closedAudioContext() },
      audioCaptureDefaults: micOptions(),
      videoCaptureDefaults: { deviceId: call.devices.videoinput || undefined },
    });
    call.room = room;
    wire(room);
    mix().output(call.devices.audiooutput)
      .catch((error) => log('warn', 'could not use the chosen speakers: ' + why(error)));
    try {
      await room.connect(call.url, call.token, { autoSubscribe: true, maxRetries: 0 });
    } catch (error) {
      if (call.room === room) endRoom();
      room.disconnect().catch(() => {});
      throw new Error("Couldn't join the call: " + why(error));
    }
    if (call.room !== room) throw new Error('The call was left while joining.');
    call.joined = true;
    // After the answer to "connect": the engine takes no state before it.
    setTimeout(() => {
      if (call.room !== room) return;
      sendState(true);
      followLevels();
    }, 0);
    refreshFeeds();
    return {};
  },

  async leave() {
    const room = call.room;
    call.leaving = true;
    call.micWanted = false;
    await closeMic(null);
    if (room) {
      endRoom();
      await room.disconnect().catch(() => {});
    }
    call.leaving = false;
    return {};
  },

  async mic(cmd) {
    const room = needRoom();
    const on = cmd.on === true;
    if (on && cmd.device) call.devices.audioinput = cmd.device;
    call.micWanted = on;
    if (on) await openMic(room);
    else await closeMic(room);
    sendState(true);
    return { live: room.localParticipant.isMicrophoneEnabled };
  },

  async camera(cmd) {
    const room = needRoom();
    const on = cmd.on === true;
    if (on && cmd.device) call.devices.videoinput = cmd.device;
    const publication = await room.localParticipant.setCameraEnabled(
      on, on ? { deviceId: call.devices.videoinput || undefined } : undefined);
    const track = publication && publication.track && publication.track.mediaStreamTrack;
    if (on && track) {
      track.addEventListener('ended', () => {
        if (call.room === room) send({ ev: 'cameraEnded' });
      });
    }
    sendState(true);
    refreshFeeds();
    return { live: room.localParticipant.isCameraEnabled };
  },

  async useDevice(cmd) {
    const kind = String(cmd.kind || '');
    if (!(kind in call.devices)) throw new Error('That is no kind of device.');
    call.devices[kind] = cmd.device || null;
    if (kind === 'audiooutput') await mix().output(cmd.device);
    if (kind === 'videoinput') {
      if (call.room) await call.room.switchActiveDevice(kind, cmd.device || 'default');
    } else if (call.room) {
      // Only a capture of the browser's own is switched by the browser (a
      // muted one takes the device when it opens again).
      if (kind === 'audioinput' && call.micPath === 'own') {
        await call.room.switchActiveDevice(kind, cmd.device || 'default');
      }
      // Speaker mode's devices are named to the host again.
      if (call.micWanted && call.speaker !== 'off') await reopenMic();
    }
    return {};
  },

  async devices(cmd) {
    const kind = String(cmd.kind || '');
    const list = await localDevices(kind);
    return { list: list.map((d) => ({ id: d.deviceId, label: d.label })) };
  },

  async speaker(cmd) {
    call.speaker = typeof cmd.mode === 'string' ? cmd.mode : 'auto';
    if (call.speaker === 'off') micOff();
    await reopenMic();
    return {};
  },

  async clean(cmd) {
    call.clean = cmd.on === true;
    const publication = call.room &&
      call.room.localParticipant.getTrackPublication(Track.Source.Microphone);
    if (call.micWanted && call.micPath === 'own' && publication && publication.track) {
      await publication.track.restartTrack(micOptions());
    }
    return {};
  },

  async shareStart(cmd) {
    needRoom();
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
    return {};
  },

  async sharePublish() {
    const room = needRoom();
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
  },

  async shareStop() {
    stopShare();
    sendState(true);
    return {};
  },

  watch(cmd) {
    const key = Number(cmd.key);
    if (!Number.isInteger(key)) return;
    let feed = call.feeds.get(key);
    if (!feed) {
      feed = new VideoFeed(key, (line) => call.transport.control(line));
      call.feeds.set(key, feed);
    }
    feed.identity = String(cmd.identity || '');
    feed.kind = cmd.kind === 'screen' ? 'screen' : 'camera';
    feed.want(cmd.w, cmd.h, cmd.fps);
    refreshFeeds();
  },

  unwatch(cmd) {
    const feed = call.feeds.get(Number(cmd.key));
    if (!feed) return;
    feed.stop();
    call.feeds.delete(Number(cmd.key));
  },

  volume(cmd) {
    const value = Math.min(2, Math.max(0, Number(cmd.value) || 0));
    call.gains.set(String(cmd.identity), value);
    applyGains(participant(String(cmd.identity)));
  },

  screenVolume(cmd) {
    const value = Math.min(1, Math.max(0, Number(cmd.value) || 0));
    call.screenGains.set(String(cmd.identity), value);
    applyGains(participant(String(cmd.identity)));
  },

  // The host's own sounds, played with the call.
  sound(cmd) {
    mix().play(String(cmd.wav || ''), cmd.loop === true)
      .catch((error) => log('warn', 'could not play a sound: ' + why(error)));
  },

  stopSound() {
    if (call.mix) call.mix.stop();
  },
};

function needRoom() {
  if (!call.room || !call.joined) throw new Error("You're not in a call.");
  return call.room;
}

async function onCommand(text) {
  let cmd;
  try {
    cmd = JSON.parse(text);
  } catch (_) {
    return;
  }
  if (!cmd || typeof cmd !== 'object' || typeof cmd.cmd !== 'string') return;
  const handler = Object.prototype.hasOwnProperty.call(commands, cmd.cmd) ? commands[cmd.cmd] : null;
  const id = cmd.id;
  const asked = typeof id === 'number';
  let answered = false;
  const answer = (ok, fields, error) => {
    if (answered || !asked) return;
    answered = true;
    send(ok ? { ev: 'result', id, ok: true, ...fields } : { ev: 'result', id, ok: false, error });
  };
  if (!handler) {
    answer(false, null, 'The call page does not know "' + cmd.cmd + '".');
    return;
  }
  // One answer within the command's time, whatever the work does.
  const timer = asked ? setTimeout(() => answer(false, null, 'That took too long.'),
                                   LIMITS[cmd.cmd] || 19000) : null;
  try {
    const result = await handler(cmd);
    answer(true, result || {});
  } catch (error) {
    answer(false, null, why(error) || 'The call page said no.');
  } finally {
    if (timer) clearTimeout(timer);
  }
}

function onText(text) {
  if (text.startsWith('#')) onLine(text);
  else onCommand(text);
}

startTransport({
  text: onText,
  buffer: onBuffer,
  bufferClosed: (buffer) => {
    for (const feed of call.feeds.values()) if (feed.buffer === buffer) feed.buffer = null;
    if (call.echo && call.echo.buffer === buffer) stopEcho();
  },
  closed: () => {},
  ready: (transport) => {
    call.transport = transport;
  },
}).catch(() => {});
