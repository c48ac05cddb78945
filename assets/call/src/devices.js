import { Room } from 'livekit-client';

// Names the browser gives a failed request for a kind of device that the
// computer does not have (Chromium and Firefox, and the older names).
const missing = new Set(['NotFoundError', 'DevicesNotFoundError', 'OverconstrainedError']);

// The devices of a kind, with their labels; none when the computer has no
// device of that kind (no camera), rather than the browser's failure.
// A device that can't be opened now (in use, gone while the list was asked
// for) does not keep the others from being listed: then the list is the
// browser's without asking for the device, when it names them.
export async function localDevices(kind) {
  try {
    return await Room.getLocalDevices(kind, true);
  } catch (e) {
    if (e && missing.has(e.name)) return [];
    const list = await Room.getLocalDevices(kind, false).catch(() => []);
    if (list.length > 0 && list.every((d) => d.label)) return list;
    throw e;
  }
}
