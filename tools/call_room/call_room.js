#!/usr/bin/env node
// A loopback call room: a small stand-in for a LiveKit media server that
// serves tests and the local network (tools/devserver) only. It speaks enough
// of livekit-client's signalling (protocol messages from @livekit/protocol,
// binary over WebSocket at /rtc/v1, one connection for both ways) for call
// pages to meet in a room, and forwards their media with werift. Nothing
// here is fit for real calls: one video layer, no bandwidth control, no
// reconnection, one process, rooms kept in memory.
//
// The client's first offer comes with its join request; we only answer. What
// it receives goes out on the receive-only media sections it offers, named by
// mid in each answer; when more are needed, it is asked for another offer.
// The older path of two connections (/rtc) is not served.
//
//   node call_room.js [--port N] [--key KEY] [--secret SECRET] [--exit-with-stdin]
//
// Listens on 127.0.0.1 only (port 0: any free port) and prints
// "call room listening on ws://127.0.0.1:<port>" once it is ready. Tokens must
// be HS256 JWTs signed with the secret of the key in their "iss".
// SIGTERM or SIGINT: everyone is told the server is shutting down, then it
// ends. CALL_ROOM_DEBUG=1 tells on standard error what happens.
'use strict';

const crypto = require('node:crypto');
const dgram = require('node:dgram');
const http = require('node:http');
const zlib = require('node:zlib');
const { WebSocketServer } = require('ws');
const proto = require('@livekit/protocol');
const werift = require('werift');

const {
  SignalRequest, SignalResponse, JoinResponse, ParticipantInfo, ParticipantInfo_State,
  ParticipantPermission, TrackInfo, TrackType, Room: RoomInfo, ServerInfo, ServerInfo_Edition,
  SessionDescription, TrickleRequest, SignalTarget, ParticipantUpdate, TrackPublishedResponse,
  LeaveRequest, LeaveRequest_Action, DisconnectReason, SpeakersChanged, SpeakerInfo, Pong,
  JoinRequest, WrappedJoinRequest, WrappedJoinRequest_Compression, MediaSectionsRequirement,
} = proto;

// ---------------------------------------------------------------------------
// Settings

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const PORT = Number(option('port', process.env.CALL_ROOM_PORT || '0'));
const KEYS = new Map([[option('key', process.env.CALL_ROOM_KEY || 'devkey'),
  option('secret', process.env.CALL_ROOM_SECRET || 'zendrel-local-call-room-secret')]]);
const HOST = '127.0.0.1';
const PROTOCOL = 15;
const VERSION = '0.1.0-loopback';

// Speaking: a level at or under this many dB below full scale counts as voice,
// and someone stays speaking this long after their last loud packet.
const LOUD_DBOV = 50;
const HOLD_MS = 600;
const SPEAKER_TICK_MS = 100;

const log = (...args) => {
  if (process.env.CALL_ROOM_DEBUG) console.error('[call room]', new Date().toISOString().slice(11, 23), ...args);
};

// The browser hides its addresses behind mDNS names; resolving them would
// listen beyond the loopback address. Its checks reach us anyway, and the
// address they come from serves (a peer-reflexive candidate).
function hiddenCandidate(line) {
  return /\s\S+\.local\s/.test(line || '');
}
function withoutHidden(sdp) {
  return sdp.split(/\r?\n/).filter((l) => !(l.startsWith('a=candidate:') && hiddenCandidate(l)))
    .join('\r\n');
}

function sid(prefix) {
  return prefix + crypto.randomBytes(6).toString('hex');
}

// ---------------------------------------------------------------------------
// Tokens: HS256 only, checked here rather than trusted.

function base64url(text) {
  return Buffer.from(text.replace(/-/g, '+').replace(/_/g, '/'), 'base64');
}

function verifyToken(token) {
  const parts = String(token || '').split('.');
  if (parts.length !== 3) throw new Error('malformed token');
  let header;
  let claims;
  try {
    header = JSON.parse(base64url(parts[0]).toString('utf8'));
    claims = JSON.parse(base64url(parts[1]).toString('utf8'));
  } catch (_) {
    throw new Error('malformed token');
  }
  if (!header || header.alg !== 'HS256') throw new Error('unsupported token algorithm');
  const secret = KEYS.get(claims && claims.iss);
  if (!secret) throw new Error('unknown API key');
  const want = crypto.createHmac('sha256', secret).update(parts[0] + '.' + parts[1]).digest();
  const have = base64url(parts[2]);
  if (have.length !== want.length || !crypto.timingSafeEqual(have, want)) {
    throw new Error('invalid token signature');
  }
  const now = Date.now() / 1000;
  if (typeof claims.exp === 'number' && now > claims.exp + 10) throw new Error('token expired');
  if (typeof claims.nbf === 'number' && now < claims.nbf - 10) throw new Error('token not valid yet');
  const grant = claims.video || {};
  if (!grant.roomJoin || typeof grant.room !== 'string' || !grant.room) {
    throw new Error('token grants no room');
  }
  if (typeof claims.sub !== 'string' || !claims.sub) throw new Error('token names nobody');
  return {
    identity: claims.sub,
    name: typeof claims.name === 'string' ? claims.name : '',
    room: grant.room,
    canPublish: grant.canPublish !== false,
    canSubscribe: grant.canSubscribe !== false,
  };
}

// ---------------------------------------------------------------------------
// Rooms

const rooms = new Map();

function roomOf(name) {
  let room = rooms.get(name);
  if (!room) {
    room = { sid: sid('RM_'), name, created: Date.now(), people: new Map() };
    rooms.set(name, room);
  }
  return room;
}

function peerConfig() {
  return {
    codecs: {
      audio: [new werift.RTCRtpCodecParameters({
        mimeType: 'audio/opus', clockRate: 48000, channels: 2, payloadType: 111,
      })],
      video: [new werift.RTCRtpCodecParameters({
        mimeType: 'video/VP8', clockRate: 90000, payloadType: 96,
        rtcpFeedback: [{ type: 'nack' }, { type: 'nack', parameter: 'pli' }],
      })],
    },
    headerExtensions: {
      audio: [werift.useSdesMid(), werift.useAudioLevelIndication()],
      video: [werift.useSdesMid(), werift.useSdesRTPStreamId(), werift.useRepairedRtpStreamId()],
    },
    // Media on the loopback address only: our own STUN answerer (werift asks a
    // public one otherwise, and waits for it), no interface's own address
    // gathered, and the one candidate bound to 127.0.0.1.
    iceServers: [{ urls: `stun:${HOST}:${stunPort}` }],
    iceUseIpv4: false,
    iceUseIpv6: false,
    iceInterfaceAddresses: { udp4: HOST },
    iceAdditionalHostAddresses: [HOST],
  };
}

// A STUN answerer on the loopback address, for werift's gathering: it answers
// a binding request with the address the request came from.
const stun = dgram.createSocket('udp4');
let stunPort = 0;
stun.on('message', (msg, from) => {
  if (msg.length < 20 || msg.readUInt16BE(0) !== 0x0001 || msg.readUInt32BE(4) !== 0x2112a442) return;
  const out = Buffer.alloc(32);
  out.writeUInt16BE(0x0101, 0);
  out.writeUInt16BE(12, 2);
  msg.copy(out, 4, 4, 20);
  out.writeUInt16BE(0x0020, 20);
  out.writeUInt16BE(8, 22);
  out.writeUInt16BE(0x0001, 24);
  out.writeUInt16BE(from.port ^ 0x2112, 26);
  const ip = from.address.split('.').reduce((n, b) => (n << 8) + Number(b), 0) >>> 0;
  out.writeUInt32BE((ip ^ 0x2112a442) >>> 0, 28);
  stun.send(out, from.port, from.address);
});

// werift answers a section it neither sends nor receives on with port 0,
// which rejects it: the browser would stop that receiver for good and reuse
// the section for another. A receive-only section waiting for a track stays
// open: inactive, on the bundle's transport, and naming no stream of ours
// (the browser would make a receiver for it, with timers of its own).
function openSections(sdp) {
  const sections = sdp.split(/\r\n(?=m=)/);
  const mids = [];
  for (let i = 1; i < sections.length; i += 1) {
    if (/^m=(audio|video) 0 /.test(sections[i]) && /\r\na=inactive/.test(sections[i])) {
      sections[i] = sections[i].replace(/^m=(audio|video) 0 /, 'm=$1 9 ')
        .replace(/\r\na=(ssrc|ssrc-group|msid):[^\r\n]*/g, '');
    }
    const mid = /\r\na=mid:(\S+)/.exec(sections[i]);
    if (mid && !/^m=\S+ 0 /.test(sections[i])) mids.push(mid[1]);
  }
  sections[0] = sections[0].replace(/a=group:BUNDLE[^\r\n]*/, 'a=group:BUNDLE ' + mids.join(' '));
  return sections.join('\r\n');
}

// werift also hands a transceiver whose section went inactive to the next
// new section, as an offerer may; an answerer may not, and the section it
// stood for would find none at the next offer. On one connection we only
// answer, so none is left marked inactive.
function keepSections(pc) {
  for (const t of pc.getTransceivers()) {
    if (t.currentDirection === 'inactive') t.setCurrentDirection(undefined);
  }
}

class Participant {
  constructor(room, ws, grant) {
    this.room = room;
    this.ws = ws;
    this.sid = sid('PA_');
    this.identity = grant.identity;
    this.name = grant.name;
    this.grant = grant;
    this.joinedAt = Date.now();
    this.version = 1;
    this.state = ParticipantInfo_State.JOINED;
    this.gone = false;
    // Published tracks by sid: { info, cid, source (werift track), kind }.
    this.tracks = new Map();
    // Announced but not yet arrived, by the client's track id.
    this.pendingByCid = new Map();
    // From the latest offer, by media section: the browser's track, and
    // whether it still sends.
    this.trackOfMid = new Map();
    this.sendingMids = new Set();
    // Requests are handled one after another, in the order they came.
    this.queue = Promise.resolve();
    // What this one receives, by the published track's sid: { sender, track }.
    this.downs = new Map();
    this.loudAt = 0;
    this.level = 0;
    this.speaking = false;
    // A section stopped since the last answer.
    this.changedSections = false;
    // The first offer, which came with the join, is answered: nothing asks
    // for another before that.
    this.answered = false;
    this.pc = new werift.RTCPeerConnection(peerConfig());
    this.pc.onIceCandidate.subscribe((candidate) => {
      if (!candidate || this.gone) return;
      const init = { candidate: candidate.candidate, sdpMid: candidate.sdpMid,
        sdpMLineIndex: candidate.sdpMLineIndex };
      this.send('trickle', new TrickleRequest({ candidateInit: JSON.stringify(init),
        target: SignalTarget.PUBLISHER }));
    });
    this.pc.connectionStateChange.subscribe((state) => {
      log(this.identity, 'connection', state);
      if (state === 'connected' && this.state === ParticipantInfo_State.JOINED) {
        this.state = ParticipantInfo_State.ACTIVE;
        this.changed();
      }
    });
    this.pc.onTrack.subscribe((track) => this.onPublished(track));
  }

  send(kind, value) {
    if (this.gone || this.ws.readyState !== this.ws.OPEN) return;
    const message = new SignalResponse({ message: { case: kind, value } });
    this.ws.send(message.toBinary());
  }

  info() {
    return new ParticipantInfo({
      sid: this.sid,
      identity: this.identity,
      name: this.name,
      state: this.gone ? ParticipantInfo_State.DISCONNECTED : this.state,
      tracks: Array.from(this.tracks.values(), (t) => t.info),
      joinedAt: BigInt(Math.floor(this.joinedAt / 1000)),
      joinedAtMs: BigInt(this.joinedAt),
      version: this.version,
      isPublisher: this.tracks.size > 0,
      permission: new ParticipantPermission({
        canSubscribe: this.grant.canSubscribe,
        canPublish: this.grant.canPublish,
        canPublishData: true,
      }),
    });
  }

  // Tells everyone else in the room what this one now looks like.
  changed() {
    this.version += 1;
    const update = new ParticipantUpdate({ participants: [this.info()] });
    for (const other of this.room.people.values()) {
      if (other !== this) other.send('update', update);
    }
  }

  // -------------------------------------------------------------------------
  // Signalling from the client

  async onRequest(request) {
    const { case: kind, value } = request.message;
    switch (kind) {
      case 'offer':
        await this.onOffer(value);
        break;
      case 'trickle': {
        const init = JSON.parse(value.candidateInit || '{}');
        if (init.candidate && !hiddenCandidate(init.candidate)) {
          await this.pc.addIceCandidate(init).catch((e) => log('candidate refused', e.message));
        }
        break;
      }
      case 'addTrack':
        this.onAddTrack(value);
        break;
      case 'mute':
        this.onMute(value.sid, value.muted);
        break;
      case 'leave':
        log(this.identity, 'asks to leave');
        this.leave(null);
        break;
      case 'ping':
        this.send('pong', BigInt(Date.now()));
        break;
      case 'pingReq':
        this.send('pongResp', new Pong({ lastPingTimestamp: value.timestamp,
          timestamp: BigInt(Date.now()) }));
        break;
      default:
        // Subscription settings, layers, metadata: not needed by a loopback room.
        break;
    }
  }

  async onOffer(offer) {
    // Which browser track each media section carries ("a=msid:<stream> <track>"),
    // and which still send.
    this.sendingMids.clear();
    let mid = null;
    for (const line of offer.sdp.split(/\r?\n/)) {
      if (line.startsWith('m=')) mid = null;
      else if (line.startsWith('a=mid:')) mid = line.slice(6).trim();
      else if (mid === null) continue;
      else if (line.startsWith('a=msid:')) this.trackOfMid.set(mid, line.slice(7).trim().split(/\s+/)[1]);
      else if (line === 'a=sendonly' || line === 'a=sendrecv') this.sendingMids.add(mid);
    }
    await this.pc.setRemoteDescription({ type: 'offer', sdp: withoutHidden(offer.sdp) });
    const midToTrackId = this.place();
    await this.pc.setLocalDescription(await this.pc.createAnswer());
    keepSections(this.pc);
    this.send('answer', new SessionDescription({
      type: 'answer', sdp: openSections(this.pc.localDescription.sdp), id: offer.id, midToTrackId,
    }));
    this.answered = true;
    this.changedSections = false;
    this.askSections();
    // A track whose section no longer sends was unpublished.
    for (const published of Array.from(this.tracks.values())) {
      if (published.mid !== undefined && !this.sendingMids.has(published.mid)) this.unpublish(published);
    }
  }

  unpublish(published) {
    const trackSid = published.info.sid;
    this.tracks.delete(trackSid);
    for (const other of this.room.people.values()) other.unsubscribe(trackSid);
    this.send('trackUnpublished', new proto.TrackUnpublishedResponse({ trackSid }));
    log(this.identity, 'unpublishes', trackSid);
    this.changed();
  }

  onAddTrack(request) {
    if (!this.grant.canPublish) return;
    const info = new TrackInfo({
      sid: sid('TR_'),
      type: request.type,
      name: request.name,
      muted: request.muted,
      width: request.width,
      height: request.height,
      source: request.source,
      disableDtx: request.disableDtx,
      stereo: request.stereo,
      disableRed: true,
      stream: request.stream,
      mimeType: request.type === TrackType.VIDEO ? 'video/VP8' : 'audio/opus',
    });
    // The browser's track may be another than the one announced (a video
    // track is announced per codec too): it is found under any of them.
    this.pendingByCid.set(request.cid, info);
    for (const codec of request.simulcastCodecs) {
      if (codec.cid) this.pendingByCid.set(codec.cid, info);
    }
    this.send('trackPublished', new TrackPublishedResponse({ cid: request.cid, track: info }));
  }

  // A track the client sends arrived (again after each offer).
  onPublished(track) {
    const transceiver = this.pc.getTransceivers()
      .find((t) => t.receiver.tracks.includes(track) || t.receiver.track === track);
    if (transceiver && Array.from(this.tracks.values()).some((p) => p.mid === transceiver.mid)) return;
    const cid = (transceiver && (this.trackOfMid.get(transceiver.mid) ||
      transceiver.receiver.remoteTrackId)) || track.id;
    let info = this.pendingByCid.get(cid);
    if (!info) {
      // Else the one announced track of that kind, when there is just one.
      const type = track.kind === 'video' ? TrackType.VIDEO : TrackType.AUDIO;
      const open = new Set(Array.from(this.pendingByCid.values()).filter((i) => i.type === type));
      if (open.size === 1) info = open.values().next().value;
    }
    if (!info) return;
    for (const [key, value] of this.pendingByCid) {
      if (value === info) this.pendingByCid.delete(key);
    }
    // Of a simulcast video, one layer is forwarded: the middle one when sent.
    const layers = (transceiver && transceiver.receiver.trackByRID) || {};
    const source = layers.h || Object.values(layers)[0] || track;
    const published = { info, cid, source, kind: track.kind,
      mid: transceiver ? transceiver.mid : undefined, receiver: transceiver && transceiver.receiver };
    this.tracks.set(info.sid, published);
    if (track.kind === 'audio') {
      source.onReceiveRtp.subscribe((rtp, extensions) => this.heard(published, extensions));
    }
    log(this.identity, 'publishes', info.sid, track.kind, 'in section', published.mid);
    this.changed();
    for (const other of this.room.people.values()) {
      if (other !== this) other.subscribe(this, published);
    }
  }

  heard(published, extensions) {
    if (published.info.muted) return;
    const level = extensions && extensions['urn:ietf:params:rtp-hdrext:ssrc-audio-level'];
    if (!level || typeof level.level !== 'number') return;
    if (level.level <= LOUD_DBOV) {
      this.loudAt = Date.now();
      // From dB below full scale to a share of it.
      this.level = Math.min(1, Math.pow(10, -level.level / 20));
    }
  }

  onMute(trackSid, muted) {
    const published = this.tracks.get(trackSid);
    if (!published || published.info.muted === muted) return;
    published.info.muted = muted;
    if (muted && published.kind === 'audio') this.loudAt = 0;
    this.changed();
  }

  // -------------------------------------------------------------------------
  // What this one receives

  subscribe(from, published) {
    if (this.gone || !this.grant.canSubscribe || this.downs.has(published.info.sid)) return;
    const track = new werift.MediaStreamTrack({ kind: published.kind });
    const forward = published.source.onReceiveRtp.subscribe((rtp) => {
      if (track.stopped) return;
      // A copy per receiver, whose sender rewrites the header. The header
      // extensions go: their ids are the sender's connection's, not this one's.
      const copy = rtp.clone();
      copy.header.extensions = [];
      track.writeRtp(copy);
    });
    // It goes out on a section of the client's next offer.
    this.downs.set(published.info.sid, { transceiver: null, track, forward, from, published });
    this.askSections();
  }

  // The down track goes out on the transceiver.
  sendOn(down, transceiver) {
    const { from, published } = down;
    down.transceiver = transceiver;
    // livekit-client reads "participant sid|track sid" from the stream.
    transceiver.sender.streamId = from.sid + '|' + published.info.sid;
    transceiver.sender.trackId = published.info.sid;
    transceiver.sender.registerTrack(down.track);
    if (published.kind === 'video' && published.receiver) {
      // Key frames for the viewer: when its connection stands, and whenever
      // its browser asks for one.
      const ask = () => {
        if (published.source.ssrc) published.receiver.sendRtcpPLI(published.source.ssrc).catch(() => {});
      };
      transceiver.sender.onReady.subscribe(ask);
      transceiver.sender.onRtcp.subscribe((rtcp) => {
        if (rtcp.type === 206) ask();
      });
      if (this.pc.connectionState === 'connected') ask();
    }
  }

  unsubscribe(trackSid) {
    const down = this.downs.get(trackSid);
    if (!down) return;
    this.downs.delete(trackSid);
    down.forward.unSubscribe();
    down.track.stop();
    if (this.gone) return;
    // Its section goes quiet with the next answer and is not used again: the
    // browser's receiver would bring back the track it ended.
    if (down.transceiver) {
      down.transceiver.setDirection('inactive');
      down.transceiver.sender.stop();
      this.changedSections = true;
    }
    this.askSections();
  }

  // Each down track not placed yet takes a free receive-only section of its
  // kind in the offer just set. Answers the sections' tracks by mid.
  place() {
    const free = this.pc.getTransceivers().filter((t) => t.offerDirection === 'sendonly' &&
      !t.taken && !t.stopped);
    for (const down of this.downs.values()) {
      if (down.transceiver) continue;
      const slot = free.find((t) => !t.taken && t.kind === down.published.kind);
      if (!slot) continue;
      slot.taken = true;
      slot.setDirection('sendonly');
      this.sendOn(down, slot);
    }
    const midToTrackId = {};
    for (const [trackSid, down] of this.downs) {
      if (down.transceiver) midToTrackId[down.transceiver.mid] = trackSid;
    }
    return midToTrackId;
  }

  // Asks the client for an offer when a down track waits for a section or
  // one stopped, with as many more sections of each kind as the waiting ones
  // need beyond the free ones.
  askSections() {
    if (this.gone || !this.answered) return;
    const want = { audio: 0, video: 0 };
    for (const down of this.downs.values()) if (!down.transceiver) want[down.published.kind] += 1;
    if (want.audio + want.video === 0 && !this.changedSections) return;
    for (const t of this.pc.getTransceivers()) {
      if (t.offerDirection === 'sendonly' && !t.taken && !t.stopped && want[t.kind] > 0) want[t.kind] -= 1;
    }
    log(this.identity, 'asks for an offer with', want.audio, 'audio and', want.video,
      'video sections more');
    this.send('mediaSectionsRequirement', new MediaSectionsRequirement({
      numAudios: want.audio, numVideos: want.video,
    }));
  }

  // -------------------------------------------------------------------------
  // Leaving

  // reason: absent when the client left by itself.
  leave(reason) {
    if (this.gone) return;
    if (reason !== null && reason !== undefined) {
      this.send('leave', new LeaveRequest({
        canReconnect: false, reason, action: LeaveRequest_Action.DISCONNECT,
      }));
    }
    this.gone = true;
    if (this.room.people.get(this.identity) === this) this.room.people.delete(this.identity);
    for (const other of this.room.people.values()) {
      for (const trackSid of this.tracks.keys()) other.unsubscribe(trackSid);
    }
    for (const down of this.downs.values()) {
      down.forward.unSubscribe();
      down.track.stop();
    }
    this.downs.clear();
    const update = new ParticipantUpdate({ participants: [this.info()] });
    for (const other of this.room.people.values()) other.send('update', update);
    this.pc.close().catch(() => {});
    if (reason !== null && reason !== undefined) {
      // Let the leave go out before the socket closes.
      setTimeout(() => this.ws.close(), 200).unref();
    } else {
      this.ws.close();
    }
    if (this.room.people.size === 0 && rooms.get(this.room.name) === this.room) {
      rooms.delete(this.room.name);
    }
    log(this.identity, 'left', this.room.name);
  }
}

// Speakers: who is loud now, told to everyone in the room when it changes.
setInterval(() => {
  const now = Date.now();
  for (const room of rooms.values()) {
    const changes = [];
    for (const p of room.people.values()) {
      const speaking = now - p.loudAt < HOLD_MS;
      if (speaking !== p.speaking) {
        p.speaking = speaking;
        changes.push(new SpeakerInfo({ sid: p.sid, level: speaking ? p.level : 0, active: speaking }));
      }
    }
    if (changes.length === 0) continue;
    const message = new SpeakersChanged({ speakers: changes });
    for (const p of room.people.values()) p.send('speakersChanged', message);
  }
}, SPEAKER_TICK_MS).unref();

// offer: the client's first offer, from its join request (none: it offers
// once it has joined).
function join(ws, grant, offer) {
  const room = roomOf(grant.room);
  const before = room.people.get(grant.identity);
  if (before) before.leave(DisconnectReason.DUPLICATE_IDENTITY);
  const p = new Participant(room, ws, grant);
  const others = Array.from(room.people.values());
  room.people.set(p.identity, p);
  p.send('join', new JoinResponse({
    room: new RoomInfo({
      sid: room.sid, name: room.name, emptyTimeout: 300, maxParticipants: 0,
      creationTime: BigInt(Math.floor(room.created / 1000)), creationTimeMs: BigInt(room.created),
      numParticipants: room.people.size,
    }),
    participant: p.info(),
    otherParticipants: others.map((o) => o.info()),
    serverVersion: VERSION,
    subscriberPrimary: false,
    pingTimeout: 15,
    pingInterval: 5,
    serverInfo: new ServerInfo({ edition: ServerInfo_Edition.Standard, version: VERSION,
      protocol: PROTOCOL, nodeId: 'loopback' }),
  }));
  p.changed();
  for (const other of others) {
    for (const published of other.tracks.values()) p.subscribe(other, published);
  }
  if (offer) {
    p.queue = p.queue.then(() => p.onOffer(offer))
      .catch((error) => log('the join offer failed', error.message));
  }
  ws.on('message', (data, binary) => {
    let request;
    try {
      request = binary ? SignalRequest.fromBinary(new Uint8Array(data))
        : SignalRequest.fromJsonString(data.toString(), { ignoreUnknownFields: true });
    } catch (error) {
      log('unreadable request', error.message);
      return;
    }
    p.queue = p.queue.then(() => p.onRequest(request))
      .catch((error) => log('request failed', request.message.case, error.message));
  });
  ws.on('close', () => p.leave(null));
  ws.on('error', () => p.leave(null));
  log(p.identity, 'joined', room.name);
}

// ---------------------------------------------------------------------------
// HTTP and WebSocket

function tokenOf(url) {
  return url.searchParams.get('access_token') || '';
}

// The join request of /rtc/v1: a WrappedJoinRequest, base64url in the
// "join_request" parameter, its JoinRequest gzipped or not (to at most 1 MB).
function joinRequestOf(url) {
  const text = url.searchParams.get('join_request') || '';
  const wrapped = WrappedJoinRequest.fromBinary(new Uint8Array(base64url(text)));
  const bytes = wrapped.compression === WrappedJoinRequest_Compression.GZIP
    ? zlib.gunzipSync(wrapped.joinRequest, { maxOutputLength: 1 << 20 }) : wrapped.joinRequest;
  return JoinRequest.fromBinary(new Uint8Array(bytes));
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://' + HOST);
  // The call page asks from an origin of its own.
  res.setHeader('access-control-allow-origin', '*');
  if (url.pathname === '/rtc/validate' || url.pathname === '/rtc/v1/validate') {
    try {
      verifyToken(tokenOf(url));
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('success');
    } catch (error) {
      res.writeHead(401, { 'content-type': 'text/plain' });
      res.end(error.message);
    }
    return;
  }
  res.writeHead(404, { 'content-type': 'text/plain' });
  res.end('not found');
});

const sockets = new WebSocketServer({ noServer: true });

server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://' + HOST);
  const refuse = (status, text) => {
    socket.end(`HTTP/1.1 ${status} ${text}\r\nContent-Type: text/plain\r\nConnection: close\r\n` +
      `Content-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`);
  };
  if (url.pathname !== '/rtc/v1') {
    refuse(404, 'Not Found');
    return;
  }
  let grant;
  try {
    grant = verifyToken(tokenOf(url));
  } catch (error) {
    refuse(401, 'Unauthorized');
    return;
  }
  let offer;
  try {
    offer = joinRequestOf(url).publisherOffer;
  } catch (error) {
    log('unreadable join request', error.message);
    refuse(400, 'Bad Request');
    return;
  }
  sockets.handleUpgrade(req, socket, head, (ws) => join(ws, grant, offer));
});

stun.bind(0, HOST, () => {
  stunPort = stun.address().port;
  server.listen(PORT, HOST, () => {
    console.log(`call room listening on ws://${HOST}:${server.address().port}`);
  });
});

function shutDown() {
  for (const room of Array.from(rooms.values())) {
    for (const p of Array.from(room.people.values())) p.leave(DisconnectReason.SERVER_SHUTDOWN);
  }
  server.close();
  stun.close();
  setTimeout(() => process.exit(0), 300).unref();
}
process.on('SIGTERM', shutDown);
process.on('SIGINT', shutDown);
if (process.argv.includes('--exit-with-stdin')) {
  // The program that started us went away: so do we.
  process.stdin.on('end', shutDown);
  process.stdin.resume();
}
