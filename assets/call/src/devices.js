import { Room } from 'livekit-client';

// Names the browser gives a failed request for a kind of device that the
// computer does not have (Chromium and Firefox, and the older names).
const missing = new Set(['NotFoundError', 'DevicesNotFoundError', 'OverconstrainedError']);

// The devices of a kind, with their labels; none when the computer has no
// device of that kind (no camera), rather than the browser's failure.
export async function localDevices(kind) {
  try {
    return await Room.getLocalDevices(kind, true);
  } catch (e) {
    if (e && missing.has(e.name)) return [];
    throw e;
  }
}
