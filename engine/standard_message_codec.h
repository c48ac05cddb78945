#pragma once

#include <QByteArray>
#include <QVariant>

#include <stdexcept>

namespace zendrel {

// Bytes that do not hold a value of the wire format, or a value that the
// format cannot carry.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The engine's binary value format between the host and the client.
//
// Values on the C++ side are QVariants: invalid (or nullptr) for null, bool,
// int (int32), qlonglong (int64), double, QString, QByteArray (uint8 list),
// QList<qint32>, QList<qint64>, QList<double>, QList<float>, QVariantList and
// QVariantMap (maps with text keys). On encoding, smaller integers widen to
// int32, unsigned ones take the smallest signed type that holds them, float
// becomes double, QStringList is a list and QVariantHash a map.
//
// Wire: a type byte, then the value. Numbers are little-endian; a size is
// one byte below 254, else 254 and a uint16, else 255 and a uint32; doubles
// and typed lists are aligned to their element size from the start of the
// message; strings are UTF-8.
class StandardMessageCodec {
public:
    enum Type : quint8 {
        Null = 0,
        True = 1,
        False = 2,
        Int32 = 3,
        Int64 = 4,
        Float64 = 6,
        String = 7,
        Uint8List = 8,
        Int32List = 9,
        Int64List = 10,
        Float64List = 11,
        List = 12,
        Map = 13,
        Float32List = 14,
    };

    // Nested lists and maps deeper than this are refused on both sides, so
    // hostile bytes cannot exhaust the stack.
    static constexpr int kMaxDepth = 256;
    // Most elements a list reserves room for before reading them.
    static constexpr quint32 kReserveLimit = 1024;

    // Throws CodecError for a value the format cannot carry.
    static QByteArray encodeMessage(const QVariant& value);
    // Throws CodecError for bytes that are not exactly one value.
    static QVariant decodeMessage(const QByteArray& message);

    // Streaming form, for the method codec: values written one after another
    // into one buffer, aligned from the start of that buffer.
    class Writer {
    public:
        void writeValue(const QVariant& value) { write(value, 0); }
        void writeByte(quint8 b) { _out.append(char(b)); }
        const QByteArray& bytes() const { return _out; }

    private:
        void write(const QVariant& value, int depth);
        void writeSize(quint32 size);
        void align(int alignment);
        template <typename T>
        void writeNumber(T v);
        template <typename T>
        void writeTypedList(quint8 type, const QList<T>& list);

        QByteArray _out;
    };

    class Reader {
    public:
        explicit Reader(const QByteArray& in) : _in(in) {}
        QVariant readValue() { return read(0); }
        quint8 readByte();
        bool atEnd() const { return _pos == _in.size(); }

    private:
        QVariant read(int depth);
        QVariant readOfType(quint8 type, int depth);
        quint32 readSize();
        void align(int alignment);
        void need(qint64 bytes) const;
        template <typename T>
        T readNumber();
        template <typename T>
        QList<T> readTypedList();

        const QByteArray& _in;
        qsizetype _pos = 0;
    };
};

}  // namespace zendrel
