import { LocalAudioTrack, RemoteAudioTrack } from 'livekit-client';

// livekit-client reads the browser's statistics every 2 s for each sound it
// sends or receives, only to tell its bitrate, which nothing here shows. Each
// read wakes four of the browser's threads: at rest, the biggest cost of a
// call after its connection's own timers. Sounds are not watched; videos
// still are (their sender adapts its layers from what it reads).
export function quietSounds() {
  for (const kind of [LocalAudioTrack, RemoteAudioTrack]) {
    kind.prototype.startMonitor = function startMonitor() {};
  }
}
