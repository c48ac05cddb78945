#pragma once

#include <QByteArrayView>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

namespace zendrel {

class BufferSocket;

// Memory that the host and the call page both use. The page cannot map host
// memory, so it holds a mirror of the buffer that the buffer socket keeps
// current: bytes the host writes reach it through Publish (or a word
// exchange), bytes the page writes arrive as its writes. Header words are
// read and written atomically on both sides.
class SharedBuffer {
public:
    // Zero-filled memory; none when it cannot be had. Without a socket the
    // buffer is the host's alone (its publishing does nothing).
    static std::shared_ptr<SharedBuffer> Make(uint32_t id, uint64_t size,
                                              BufferSocket* socket = nullptr);
    ~SharedBuffer();
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;

    uint32_t Id() const { return _id; }
    uint8_t* Data() const { return _memory; }
    uint64_t Size() const { return _size; }

    // Header word i: the 32-bit little-endian integer at byte 4 x i.
    uint32_t LoadWord(int i) const;
    // Stores v and answers the old value; the page sees the new one.
    uint32_t ExchangeWord(int i, uint32_t v);
    // The same from any thread, without telling the page: the UI thread
    // publishes the word later.
    uint32_t ExchangeWordUnsent(int i, uint32_t v);
    // Sends bytes [offset, offset + length) to the page's mirror (UI thread).
    void Publish(uint64_t offset, uint64_t length);
    // The page must stop using it; publishing does nothing afterwards.
    void Close();
    bool Closed() const { return _closed; }

    // A write of the page: false, and nothing changes, when it does not fit,
    // lies past what the page may write, or touches the header other than in
    // whole words. After a write that was applied, onPageWrite runs (UI thread).
    bool ApplyPageWrite(uint64_t offset, QByteArrayView bytes);
    // The page may write only bytes [0, end) of this buffer from now on (0:
    // none); all of it until told.
    void LimitPageWrites(uint64_t end) { _pageWritable = std::min(end, _size); }
    uint64_t PageWritable() const { return _pageWritable; }
    std::function<void()> onPageWrite;

private:
    SharedBuffer(uint32_t id, uint64_t size, uint8_t* memory, BufferSocket* socket);
    std::atomic_ref<uint32_t> word(int i) const;

    uint32_t _id;
    uint64_t _size;
    uint8_t* _memory;
    QPointer<BufferSocket> _socket;
    bool _closed = false;
    uint64_t _pageWritable;
};

}  // namespace zendrel
