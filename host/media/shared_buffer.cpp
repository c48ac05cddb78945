#include "shared_buffer.h"

#include "buffer_socket.h"

#include <cstring>

namespace zendrel {

namespace {
constexpr uint64_t kHeaderBytes = 64;
}

std::shared_ptr<SharedBuffer> SharedBuffer::Make(uint32_t id, uint64_t size, BufferSocket* socket) {
    if (size < kHeaderBytes) return nullptr;
    // calloc: the pages of a large, mostly unused buffer stay untouched.
    auto* memory = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!memory) return nullptr;
    return std::shared_ptr<SharedBuffer>(new SharedBuffer(id, size, memory, socket));
}

SharedBuffer::SharedBuffer(uint32_t id, uint64_t size, uint8_t* memory, BufferSocket* socket)
    : _id(id), _size(size), _memory(memory), _socket(socket), _pageWritable(size) {}

SharedBuffer::~SharedBuffer() {
    Close();
    std::free(_memory);
}

std::atomic_ref<uint32_t> SharedBuffer::word(int i) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(_memory + 4 * i));
}

uint32_t SharedBuffer::LoadWord(int i) const {
    if (i < 0 || i >= int(kHeaderBytes / 4)) return 0;
    return word(i).load();
}

uint32_t SharedBuffer::ExchangeWord(int i, uint32_t v) {
    if (i < 0 || i >= int(kHeaderBytes / 4)) return 0;
    const uint32_t old = word(i).exchange(v);
    Publish(uint64_t(i) * 4, 4);
    return old;
}

uint32_t SharedBuffer::ExchangeWordUnsent(int i, uint32_t v) {
    if (i < 0 || i >= int(kHeaderBytes / 4)) return 0;
    return word(i).exchange(v);
}

void SharedBuffer::Publish(uint64_t offset, uint64_t length) {
    if (_closed || !_socket || offset > _size || length > _size - offset || length == 0) return;
    _socket->SendWrite(_id, offset, _memory + offset, length);
}

void SharedBuffer::Close() {
    if (_closed) return;
    _closed = true;
    if (_socket) _socket->SendClose(_id);
}

bool SharedBuffer::ApplyPageWrite(uint64_t offset, QByteArrayView bytes) {
    const auto length = uint64_t(bytes.size());
    if (_closed || offset > _pageWritable || length > _pageWritable - offset) return false;
    uint64_t at = offset;
    const auto* from = reinterpret_cast<const uint8_t*>(bytes.data());
    // Header words change atomically, as the readers on other threads expect.
    if (at < kHeaderBytes) {
        if (at % 4 != 0) return false;
        const uint64_t headerEnd = std::min<uint64_t>(offset + length, kHeaderBytes);
        if ((headerEnd - at) % 4 != 0) return false;
        for (; at < headerEnd; at += 4, from += 4) {
            uint32_t v;
            std::memcpy(&v, from, 4);
            word(int(at / 4)).store(v);
        }
    }
    if (at < offset + length) std::memcpy(_memory + at, from, offset + length - at);
    if (onPageWrite) onPageWrite();
    return true;
}

}  // namespace zendrel
