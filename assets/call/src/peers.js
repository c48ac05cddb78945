// The people in the call as the host sees them: their state and levels, the
// gains of their sound and the feeds of their videos.
import { Track } from 'livekit-client';
import { micLive } from './mic.js';
import { call } from './page.js';

function peerOf(p, local) {
  return {
    id: p.identity,
    local,
    name: p.name || '',
    // The member's own microphone only when something captures it.
    muted: local ? !micLive(call.room) : !p.isMicrophoneEnabled,
    camera: p.isCameraEnabled,
    screen: p.isScreenShareEnabled,
    level: Math.round((p.audioLevel || 0) * 1000) / 1000,
    speaking: !!p.isSpeaking,
  };
}

export function sendState(force) {
  const room = call.room;
  if (!room || !call.joined || call.leaving) return;
  const peers = [peerOf(room.localParticipant, true)];
  for (const p of room.remoteParticipants.values()) peers.push(peerOf(p, false));
  const text = JSON.stringify({ ev: 'state', peers });
  if (!force && text === call.lastState) return;
  call.lastState = text;
  call.transport.post(text);
}

export function participant(identity) {
  const room = call.room;
  if (!room) return null;
  if (room.localParticipant.identity === identity) return room.localParticipant;
  return room.getParticipantByIdentity ? room.getParticipantByIdentity(identity)
                                       : room.remoteParticipants.get(identity) || null;
}

// The playback gain of one person's voice or screen sound (1 until told).
export function gainFor(identity, source) {
  const gains = source === Track.Source.ScreenShareAudio ? call.screenGains : call.gains;
  return gains.has(identity) ? gains.get(identity) : 1;
}

export function applyGains(p) {
  if (!p || !p.audioTrackPublications || !call.mix) return;
  for (const publication of p.audioTrackPublications.values()) {
    if (!publication.track) continue;
    call.mix.gain(publication.trackSid, gainFor(p.identity, publication.source));
  }
}

export function refreshFeeds() {
  for (const feed of call.feeds.values()) {
    const p = participant(feed.identity);
    const source = feed.kind === 'screen' ? Track.Source.ScreenShare : Track.Source.Camera;
    const publication = p ? p.getTrackPublication(source) : null;
    const track = publication && publication.track && !publication.isMuted
      ? publication.track.mediaStreamTrack : null;
    feed.follow(track || null);
  }
}

export function changed() {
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

export function followLevels() {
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
