// The call page: runs the call with livekit-client for the client's call
// engine, which drives it with JSON commands ({"cmd":...}, answered once per
// "id" with {"ev":"result"}) and follows its events; "#" lines and shared
// buffers go between it and the host's media.
import { DisconnectReason, Room, RoomEvent, Track } from 'livekit-client';
import { localDevices } from './devices.js';
import {
  closeMic, dropEchoSource, echoEnded, echoSource, micLive, micOff, micOptions, openMic,
  releaseCapture, reopenMic, settleEcho, stopEcho,
} from './mic.js';
import { closedAudioContext } from './mix.js';
import { audioContext, call, log, mix, send, why } from './page.js';
import {
  applyGains, changed, followLevels, gainFor, participant, refreshFeeds, sendState,
} from './peers.js';
import { quietSounds } from './quiet.js';
import { RingReader, RingTrack } from './rings.js';
import { dropShareSound, publishShare, startShare, stopShare, takeScreen } from './share.js';
import { startTransport } from './transport.js';
import { VideoFeed } from './video.js';

quietSounds();

// How long each asked command may take: a little less than the client waits.
const LIMITS = {
  connect: 29000, leave: 4500, mic: 19000, camera: 29000, useDevice: 19000, devices: 19000,
  speaker: 14000, clean: 9500, shareStart: 19000, sharePublish: 24000, shareStop: 4500,
};

// ---------------------------------------------------------------------------
// The room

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
  // A capture that comes through after the member closed the microphone
  // (a publication that was on its way) is let go.
  room.on(RoomEvent.LocalTrackPublished, (publication) => {
    if (room === call.room && publication.source === Track.Source.Microphone) {
      releaseCapture(room);
    }
  });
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
        echoEnded(t[2]);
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
    return { live: micLive(room) };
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
    startShare(cmd);
    return {};
  },

  async sharePublish() {
    return publishShare(needRoom());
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
