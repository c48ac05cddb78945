// The page's ways to the host: texts over the host's web channel, and the
// shared buffers over a loopback socket whose address (with its per-page
// secret) the channel gives. The host cannot share its memory with the page
// here, so each buffer is a mirror: the host sends the bytes it writes, and
// flush() sends the bytes the page wrote. The host's texts ("#" lines and
// commands) come over the socket too, so they arrive after the buffers and
// bytes made before them; the channel carries them only while the socket
// cannot.
//
// A binary frame is three little-endian 32-bit words (what, buffer id, offset
// or size) and a payload: 1 write, 2 open (payload: the buffer's JSON),
// 3 close.
const WRITE = 1;
const OPEN = 2;
const CLOSE = 3;

// Opens the buffer socket at address; texts and buffers from the other end
// go to the handlers. Answers { control(line) } once open; fails when the
// socket is refused.
export function openBufferSocket(address, { text, buffer, bufferClosed, closed }) {
  return new Promise((resolve, reject) => {
    const buffers = new Map();
    const socket = new WebSocket(address);
    socket.binaryType = 'arraybuffer';

    const makeBuffer = (id, size, json) => {
      const data = new ArrayBuffer(size);
      return {
        id,
        size,
        json,
        data,
        u8: new Uint8Array(data),
        u32: new Uint32Array(data, 0, 16),
        closed: false,
        // Sends bytes [offset, offset + length) of the page's writing.
        flush(offset, length) {
          if (this.closed || socket.readyState !== WebSocket.OPEN) return false;
          if (offset < 0 || length <= 0 || offset + length > size) return false;
          const frame = new Uint8Array(12 + length);
          const head = new DataView(frame.buffer);
          head.setUint32(0, WRITE, true);
          head.setUint32(4, id, true);
          head.setUint32(8, offset, true);
          frame.set(this.u8.subarray(offset, offset + length), 12);
          socket.send(frame);
          return true;
        },
      };
    };

    socket.onmessage = (event) => {
      if (typeof event.data === 'string') {
        text(event.data);
        return;
      }
      const data = event.data;
      if (data.byteLength < 12) return;
      const head = new DataView(data);
      const what = head.getUint32(0, true);
      const id = head.getUint32(4, true);
      const third = head.getUint32(8, true);
      if (what === WRITE) {
        const b = buffers.get(id);
        if (b && third + data.byteLength - 12 <= b.size) b.u8.set(new Uint8Array(data, 12), third);
      } else if (what === OPEN) {
        let json = {};
        try {
          json = JSON.parse(new TextDecoder().decode(new Uint8Array(data, 12)));
        } catch (_) {
          return;
        }
        const b = makeBuffer(id, third, json);
        buffers.set(id, b);
        buffer(b);
      } else if (what === CLOSE) {
        const b = buffers.get(id);
        if (!b) return;
        b.closed = true;
        buffers.delete(id);
        if (bufferClosed) bufferClosed(b);
      }
    };
    let open = false;
    socket.onopen = () => {
      open = true;
      resolve({
        control(line) {
          if (socket.readyState === WebSocket.OPEN) socket.send(line);
        },
      });
    };
    socket.onclose = () => {
      for (const b of buffers.values()) b.closed = true;
      buffers.clear();
      if (!open) reject(new Error('the buffer socket was refused'));
      else if (closed) closed();
    };
  });
}

// The call page's ways to the host: the host's web channel object "host" and
// the buffer socket it names.
export function startTransport({ text, buffer, bufferClosed, closed, ready }) {
  return new Promise((resolve, reject) => {
    if (typeof QWebChannel === 'undefined' || !window.qt || !qt.webChannelTransport) {
      reject(new Error('the host channel is missing'));
      return;
    }
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const host = channel.objects.host;
      host.message.connect((message) => {
        if (typeof message === 'string') text(message);
      });
      openBufferSocket(host.bufferAddress, { text, buffer, bufferClosed, closed }).then((socket) => {
        const api = {
          post(message) {
            host.post(message);
          },
          control: socket.control,
        };
        // Before anything the host sends can arrive.
        ready(api);
        host.ready();
        resolve(api);
      }, reject);
    });
  });
}
