// The media room of the client's own call engine: livekit-client in a hidden
// page of the client, driven over the web channel object "room". Requests
// are {"op":...,"id":n,...}, each answered once with {"id":n,"ok":...};
// after every change of the room the page sends the participants
// ({"ev":"participants"}) and then the event ({"ev":"room"}). The page plays
// the room's sound itself, each track at the gain the engine gives it, and
// feeds the videos the client watches into buffers of the client's, as the
// call page does for the host: over the buffer socket the channel names.
import {
  DisconnectReason, Room, RoomEvent, Track, createLocalScreenTracks,
} from 'livekit-client';
import { localDevices } from './devices.js';
import { Mix, closedAudioContext } from './mix.js';
import { quietSounds } from './quiet.js';
import { openBufferSocket } from './transport.js';
import { VideoFeed } from './video.js';

quietSounds();

const state = {
  bridge: null, room: null, screen: [], mix: null, socket: null, feeds: new Map(),
};
// For a look from outside the page.
window.zendrelRoom = state;

function mix() {
  if (!state.mix) state.mix = new Mix();
  return state.mix;
}

function send(message) {
  state.bridge.reply(JSON.stringify(message));
}

function sourceName(source) {
  switch (source) {
    case Track.Source.Microphone: return 'microphone';
    case Track.Source.Camera: return 'camera';
    case Track.Source.ScreenShare: return 'screen_share';
    case Track.Source.ScreenShareAudio: return 'screen_share_audio';
    default: return String(source || '');
  }
}

function describe(p, local) {
  const publications = [];
  for (const m of p.trackPublications.values()) {
    publications.push({
      source: sourceName(m.source), audio: m.kind === Track.Kind.Audio, hasTrack: !!m.track,
      muted: !!m.isMuted,
    });
  }
  return {
    identity: p.identity, name: p.name || '', local, micEnabled: p.isMicrophoneEnabled,
    cameraEnabled: p.isCameraEnabled, screenEnabled: p.isScreenShareEnabled,
    speaking: !!p.isSpeaking, audioLevel: p.audioLevel || 0, publications,
  };
}

function everyone() {
  const room = state.room;
  if (!room) return [];
  const list = [describe(room.localParticipant, true)];
  for (const p of room.remoteParticipants.values()) list.push(describe(p, false));
  return list;
}

function participant(identity) {
  const room = state.room;
  if (!room) return null;
  if (room.localParticipant.identity === identity) return room.localParticipant;
  return room.remoteParticipants.get(identity) || null;
}

// Each watched video follows its person's track of its source, when there is one.
function refreshFeeds() {
  for (const feed of state.feeds.values()) {
    const p = participant(feed.identity);
    const m = p ? p.getTrackPublication(feed.from) : null;
    feed.follow(m && m.track && !m.isMuted ? m.track.mediaStreamTrack : null);
  }
}

function control(line) {
  if (state.socket) state.socket.control(line);
}

function report(kind, participant, extra) {
  refreshFeeds();
  send({ ev: 'participants', list: everyone() });
  send({
    ev: 'room', kind, participant: participant ? participant.identity : '',
    name: participant ? participant.name || '' : '', ...extra,
  });
}

function wire(room) {
  const on = (event, kind, pick) => room.on(event, (...args) => {
    if (room !== state.room) return;
    report(kind, pick(...args), {});
  });
  on(RoomEvent.ParticipantConnected, 'participantConnected', (p) => p);
  on(RoomEvent.ParticipantDisconnected, 'participantDisconnected', (p) => p);
  room.on(RoomEvent.TrackUnsubscribed, (_track, m, p) => {
    if (room !== state.room) return;
    if (state.mix) state.mix.remove(m.trackSid);
    report('trackUnsubscribed', p, {});
  });
  on(RoomEvent.TrackMuted, 'trackMuted', (_m, p) => p);
  on(RoomEvent.TrackUnmuted, 'trackUnmuted', (_m, p) => p);
  // A muted voice carries no sound: the mix may rest until it is unmuted.
  for (const event of [RoomEvent.TrackMuted, RoomEvent.TrackUnmuted]) {
    room.on(event, (m) => {
      if (room === state.room && state.mix && m) state.mix.muted(m.trackSid, m.isMuted);
    });
  }
  on(RoomEvent.LocalTrackPublished, 'localTrackPublished', () => room.localParticipant);
  on(RoomEvent.LocalTrackUnpublished, 'localTrackUnpublished', () => room.localParticipant);
  on(RoomEvent.ActiveSpeakersChanged, 'activeSpeakersChanged', () => null);
  room.on(RoomEvent.TrackSubscribed, (track, m, p) => {
    if (room !== state.room) return;
    const audio = track.kind === Track.Kind.Audio;
    // At full gain until the engine, told of it below, gives its own.
    if (audio) mix().add(m.trackSid, track.mediaStreamTrack, 1, m.isMuted);
    report('trackSubscribed', p, { audio });
  });
  room.on(RoomEvent.Disconnected, (reason) => {
    if (room !== state.room) return;
    if (state.mix) state.mix.clear();
    for (const feed of state.feeds.values()) feed.stopSource();
    let text = 'unknown';
    if (reason === DisconnectReason.CLIENT_INITIATED) text = 'client';
    else if (reason === DisconnectReason.DUPLICATE_IDENTITY) text = 'duplicate';
    else if (reason !== undefined) text = String(DisconnectReason[reason] || reason).toLowerCase();
    report('disconnected', null, { reason: text });
  });
}

function needRoom() {
  if (!state.room) throw new Error("You're not in a call.");
  return state.room;
}

function screenVideo() {
  const room = state.room;
  const m = room && room.localParticipant.getTrackPublication(Track.Source.ScreenShare);
  return m && m.track ? m.track : null;
}

const ops = {
  async connect(r) {
    const room = new Room({ webAudioMix: { audioContext: closedAudioContext() } });
    state.room = room;
    wire(room);
    try {
      await room.connect(String(r.url || ''), String(r.token || ''), { autoSubscribe: true });
    } catch (error) {
      if (state.room === room) state.room = null;
      room.disconnect().catch(() => {});
      throw error;
    }
    send({ ev: 'participants', list: everyone() });
    return {};
  },
  async disconnect() {
    const room = state.room;
    if (room) await room.disconnect();
    state.room = null;
    if (state.mix) state.mix.clear();
    for (const feed of state.feeds.values()) feed.stopSource();
    send({ ev: 'participants', list: [] });
    return {};
  },
  async mic(r) {
    const o = r.options;
    const options = o ? {
      deviceId: o.device || undefined, noiseSuppression: o.noiseSuppression,
      echoCancellation: o.echoCancellation, autoGainControl: o.autoGain,
    } : undefined;
    await needRoom().localParticipant.setMicrophoneEnabled(r.on === true, options);
    send({ ev: 'participants', list: everyone() });
    return { value: state.room ? state.room.localParticipant.isMicrophoneEnabled : false };
  },
  async camera(r) {
    const o = r.options;
    const options = o ? {
      deviceId: o.device || undefined, facingMode: o.front ? 'user' : 'environment',
      resolution: { width: o.width, height: o.height, frameRate: o.fps },
    } : undefined;
    const publish = o ? { videoEncoding: { maxBitrate: o.maxBitrate, maxFramerate: o.fps } } : undefined;
    await needRoom().localParticipant.setCameraEnabled(r.on === true, options, publish);
    send({ ev: 'participants', list: everyone() });
    return { value: state.room ? state.room.localParticipant.isCameraEnabled : false };
  },
  async switchCamera(r) {
    const m = needRoom().localParticipant.getTrackPublication(Track.Source.Camera);
    if (m && m.track) await m.track.restartTrack({ facingMode: r.front ? 'user' : 'environment' });
    return {};
  },
  async switchDevice(r) {
    await needRoom().switchActiveDevice(String(r.kind), String(r.device));
    return {};
  },
  async output(r) {
    await mix().output(String(r.device || ''));
    return {};
  },
  async devices(r) {
    const list = await localDevices(String(r.kind));
    return { value: list.map((d) => ({ id: d.deviceId, label: d.label, kind: d.kind })) };
  },
  async volume(r) {
    const p = state.room && state.room.remoteParticipants.get(String(r.identity));
    const source = r.source === 'screen_share_audio' ? Track.Source.ScreenShareAudio
                                                    : Track.Source.Microphone;
    if (!p || !state.mix) return {};
    for (const m of p.audioTrackPublications.values()) {
      if (m.track && m.source === source) state.mix.gain(m.trackSid, Number(r.gain));
    }
    return {};
  },
  async publishScreen(r) {
    const room = needRoom();
    const created = [];
    try {
      const options = (audio) => ({
        audio, resolution: { width: 1920, height: 1080, frameRate: Number(r.fps) || 15 },
      });
      let tracks;
      try {
        tracks = await createLocalScreenTracks(options(r.audio === true));
      } catch (error) {
        // A browser that can't take the screen's sound here still takes the screen.
        if (r.audio !== true) throw error;
        tracks = await createLocalScreenTracks(options(false));
      }
      created.push(...tracks);
      for (const track of tracks) {
        if (track.kind === Track.Kind.Video) {
          await room.localParticipant.publishTrack(track, {
            name: 'screen', source: Track.Source.ScreenShare, videoCodec: 'vp8', simulcast: false,
            backupCodec: { codec: 'vp8' }, degradationPreference: 'balanced',
            screenShareEncoding: { maxBitrate: Number(r.bitrate), maxFramerate: Number(r.fps) },
          });
        } else {
          await room.localParticipant.publishTrack(track, {
            name: 'screen-audio', source: Track.Source.ScreenShareAudio, dtx: false, red: true,
          });
        }
      }
      state.screen = created;
    } catch (error) {
      for (const track of created) {
        try { track.stop(); } catch (_) { /* already stopped */ }
      }
      throw error;
    }
    return {};
  },
  async stopScreen() {
    if (state.room) await state.room.localParticipant.setScreenShareEnabled(false);
    for (const track of state.screen) {
      try { track.stop(); } catch (_) { /* already stopped */ }
    }
    state.screen = [];
    send({ ev: 'participants', list: everyone() });
    return {};
  },
  // A video of a person ("camera" or "screen_share") into the buffer of the
  // key, at most w x h at fps.
  watch(r) {
    const key = Number(r.key);
    if (!Number.isInteger(key)) return {};
    let feed = state.feeds.get(key);
    if (!feed) {
      feed = new VideoFeed(key, control);
      state.feeds.set(key, feed);
    }
    feed.identity = String(r.identity || '');
    // The track source it follows (its own "source" is the track it follows).
    feed.from = r.source === 'screen_share' ? Track.Source.ScreenShare : Track.Source.Camera;
    feed.want(r.w, r.h, r.fps);
    refreshFeeds();
    return {};
  },
  unwatch(r) {
    const feed = state.feeds.get(Number(r.key));
    if (feed) feed.stop();
    state.feeds.delete(Number(r.key));
    return {};
  },
  async stats() {
    const track = screenVideo();
    const sender = track && track.sender;
    if (!sender) return { value: null };
    const reports = [];
    (await sender.getStats()).forEach((s) => reports.push({
      type: s.type, height: s.height, frameHeight: s.frameHeight,
    }));
    return { value: reports };
  },
  async scale(r) {
    const track = screenVideo();
    const sender = track && track.sender;
    if (!sender) return { value: false };
    const parameters = sender.getParameters();
    if (!parameters.encodings || parameters.encodings.length === 0) return { value: false };
    parameters.encodings[0].scaleResolutionDownBy = Number(r.factor);
    await sender.setParameters(parameters);
    return { value: true };
  },
};

async function onCommand(text) {
  let r;
  try {
    r = JSON.parse(text);
  } catch (_) {
    return;
  }
  if (!r || typeof r.op !== 'string' || !Object.prototype.hasOwnProperty.call(ops, r.op)) {
    if (r && typeof r.id === 'number') send({ id: r.id, ok: false, error: 'unknown request' });
    return;
  }
  // Without an id nothing is answered.
  const asked = typeof r.id === 'number';
  try {
    const result = await ops[r.op](r);
    if (asked) send({ id: r.id, ok: true, ...result });
  } catch (error) {
    if (asked) {
      send({ id: r.id, ok: false, error: error && error.message ? error.message : String(error) });
    }
  }
}

new QWebChannel(qt.webChannelTransport, (channel) => {
  state.bridge = channel.objects.room;
  state.bridge.command.connect(onCommand);
  const videos = {
    text: () => {},
    buffer: (b) => {
      const feed = b.json && b.json.kind === 'video' ? state.feeds.get(Number(b.json.key)) : null;
      if (feed) feed.take(b);
    },
    bufferClosed: (b) => {
      for (const feed of state.feeds.values()) if (feed.buffer === b) feed.buffer = null;
    },
    closed: () => {
      state.socket = null;
    },
  };
  // Ready once the videos' road is open (or refused: the room runs without video).
  openBufferSocket(state.bridge.bufferAddress, videos)
    .then((socket) => {
      state.socket = socket;
    }, () => {})
    .finally(() => state.bridge.reply(JSON.stringify({ ev: 'ready' })));
});
