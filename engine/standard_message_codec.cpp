/*
 * Writes QVariants as tagged little-endian bytes and reads them back. The writer picks a tag from
 * the variant's type, appends the payload and recurses into the elements of lists and maps; the
 * reader takes the tag first and does the reverse, checking that enough bytes remain before it
 * uses them. Padding is counted from the start of the whole buffer, so both sides must reach a
 * value at the same offset, and its bytes can depend on what came before it. A CodecError leaves
 * the writer or reader part way through a value.
 */
#include "standard_message_codec.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace zendrel {

namespace {

// Matches the exact type, with no conversion. The numeric list types have no built-in id that a
// switch could name, so write compares their meta types after its switch.
template <typename T>
bool holds(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<T>();
}

}  // namespace

// ---- writing ----

template <typename T>
void StandardMessageCodec::Writer::writeNumber(T v) {
    char bytes[sizeof(T)];
    qToLittleEndian(v, bytes);
    _out.append(bytes, sizeof(T));
}

// A first byte of 254 or 255 announces a wider size, so only sizes up to 253 fit in one byte. For
// example, 253 is written as FD, 254 as FE FE 00, and 70000 as FF 70 11 01 00.
void StandardMessageCodec::Writer::writeSize(quint32 size) {
    if (size < 254) {
        writeByte(quint8(size));
    } else if (size <= 0xffff) {
        writeByte(254);
        writeNumber<quint16>(quint16(size));
    } else {
        writeByte(255);
        writeNumber<quint32>(size);
    }
}

// Pads with zeros to the next multiple: at size 13 with alignment 8 the remainder is 5, so 3 bytes
// bring it to 16. An aligned buffer gets no padding.
void StandardMessageCodec::Writer::align(int alignment) {
    const qsizetype mod = _out.size() % alignment;
    if (mod) _out.append(alignment - mod, '\0');
}

namespace {

// Qt sizes are signed and may be 64 bits wide, while the wire holds at most 4294967295. A larger
// count is refused, since a plain cast would cut it down and the size would no longer match the
// data.
quint32 checkedSize(qsizetype size) {
    if (size < 0 || quint64(size) > std::numeric_limits<quint32>::max()) {
        throw CodecError("value too large to encode");
    }
    return quint32(size);
}

}  // namespace

// The padding follows the size, because the width of the size itself shifts where the elements
// start. An empty list is padded too, and readTypedList skips that padding whatever the count is.
template <typename T>
void StandardMessageCodec::Writer::writeTypedList(quint8 type, const QList<T>& list) {
    writeByte(type);
    writeSize(checkedSize(list.size()));
    align(sizeof(T));
    // Both ends are little-endian in practice, but the format says so either way.
    for (const T& v : list) writeNumber<T>(v);
}

void StandardMessageCodec::Writer::write(const QVariant& value, int depth) {
    // The outermost value has depth 0, so containers may sit at depths 0 to 255. At depth 256 a
    // plain value is still written but another list or map is refused.
    const auto container = [depth] {
        if (depth >= kMaxDepth) throw CodecError("value nested too deeply");
    };
    switch (value.metaType().id()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            writeByte(Null);
            return;
        case QMetaType::Bool:
            writeByte(value.toBool() ? True : False);
            return;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            writeByte(Int32);
            writeNumber<qint32>(qint32(value.toInt()));
            return;
        case QMetaType::UInt: {
            const quint32 u = value.toUInt();
            // 2147483647 still goes as an Int32; 2147483648 becomes an Int64, as it would turn
            // negative in 32 bits.
            if (u <= quint32(std::numeric_limits<qint32>::max())) {
                writeByte(Int32);
                writeNumber<qint32>(qint32(u));
            } else {
                writeByte(Int64);
                writeNumber<qint64>(qint64(u));
            }
            return;
        }
        // Written as Int64 however small the value is, so a qlonglong comes back as a qlonglong.
        case QMetaType::Long:
        case QMetaType::LongLong:
            writeByte(Int64);
            writeNumber<qint64>(value.toLongLong());
            return;
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const quint64 u = value.toULongLong();
            // The wire has no unsigned 64-bit type. Anything above 9223372036854775807 is refused,
            // because the cast below would make it negative.
            if (u > quint64(std::numeric_limits<qint64>::max())) {
                throw CodecError("unsigned value too large to encode");
            }
            writeByte(Int64);
            writeNumber<qint64>(qint64(u));
            return;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            writeByte(Float64);
            // The tag comes before the padding: a double alone in a message has its tag at offset
            // 0, seven zeros, and its value at offset 8.
            align(8);
            writeNumber<double>(value.toDouble());
            return;
        case QMetaType::QString: {
            const QByteArray utf8 = value.toString().toUtf8();
            writeByte(String);
            writeSize(checkedSize(utf8.size()));
            _out.append(utf8);
            return;
        }
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            writeByte(Uint8List);
            writeSize(checkedSize(bytes.size()));
            _out.append(bytes);
            return;
        }
        case QMetaType::QStringList: {
            container();
            const QStringList list = value.toStringList();
            writeByte(List);
            writeSize(checkedSize(list.size()));
            for (const QString& s : list) write(s, depth + 1);
            return;
        }
        case QMetaType::QVariantList: {
            container();
            const QVariantList list = value.toList();
            writeByte(List);
            writeSize(checkedSize(list.size()));
            for (const QVariant& v : list) write(v, depth + 1);
            return;
        }
        case QMetaType::QVariantMap: {
            container();
            const QVariantMap map = value.toMap();
            writeByte(Map);
            writeSize(checkedSize(map.size()));
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                write(it.key(), depth + 1);
                write(it.value(), depth + 1);
            }
            return;
        }
        // Entries go out in the hash's own order, which is not sorted and may differ between runs,
        // so equal hashes need not give equal bytes. They are read back as a QVariantMap.
        case QMetaType::QVariantHash: {
            container();
            const QVariantHash map = value.toHash();
            writeByte(Map);
            writeSize(checkedSize(map.size()));
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                write(it.key(), depth + 1);
                write(it.value(), depth + 1);
            }
            return;
        }
        default:
            break;
    }
    if (holds<QList<qint32>>(value)) {
        writeTypedList(Int32List, value.value<QList<qint32>>());
    } else if (holds<QList<qint64>>(value)) {
        writeTypedList(Int64List, value.value<QList<qint64>>());
    } else if (holds<QList<double>>(value)) {
        writeTypedList(Float64List, value.value<QList<double>>());
    } else if (holds<QList<float>>(value)) {
        writeTypedList(Float32List, value.value<QList<float>>());
    } else {
        throw CodecError(std::string("cannot encode a value of type ") + value.typeName());
    }
}

QByteArray StandardMessageCodec::encodeMessage(const QVariant& value) {
    Writer w;
    w.writeValue(value);
    return w.bytes();
}

// ---- reading ----

void StandardMessageCodec::Reader::need(qint64 bytes) const {
    // Compares with what is left instead of adding to the position, so a huge claimed length
    // cannot overflow the sum.
    if (bytes < 0 || bytes > qint64(_in.size() - _pos)) throw CodecError("message truncated");
}

quint8 StandardMessageCodec::Reader::readByte() {
    need(1);
    return quint8(_in[_pos++]);
}

template <typename T>
T StandardMessageCodec::Reader::readNumber() {
    need(sizeof(T));
    const T v = qFromLittleEndian<T>(_in.constData() + _pos);
    _pos += sizeof(T);
    return v;
}

quint32 StandardMessageCodec::Reader::readSize() {
    const quint8 b = readByte();
    // The longer forms are accepted for small sizes as well: FE 05 00 reads as 5, though writeSize
    // would use one byte for it.
    if (b < 254) return b;
    if (b == 254) return readNumber<quint16>();
    return readNumber<quint32>();
}

// Mirrors the writer's padding. The skipped bytes must be present, but their values are not
// checked.
void StandardMessageCodec::Reader::align(int alignment) {
    const qsizetype mod = _pos % alignment;
    if (mod) {
        need(alignment - mod);
        _pos += alignment - mod;
    }
}

template <typename T>
QList<T> StandardMessageCodec::Reader::readTypedList() {
    const quint32 count = readSize();
    align(sizeof(T));
    // Checked before anything is allocated: a hostile count must not reserve memory.
    need(qint64(count) * qint64(sizeof(T)));
    QList<T> list;
    list.reserve(std::min<quint32>(count, kReserveLimit));
    for (quint32 i = 0; i < count; ++i) list.append(readNumber<T>());
    return list;
}

QVariant StandardMessageCodec::Reader::read(int depth) {
    return readOfType(readByte(), depth);
}

QVariant StandardMessageCodec::Reader::readOfType(quint8 type, int depth) {
    switch (type) {
        case Null:
            return QVariant();
        case True:
            return QVariant(true);
        case False:
            return QVariant(false);
        case Int32:
            return QVariant(int(readNumber<qint32>()));
        case Int64:
            return QVariant(qlonglong(readNumber<qint64>()));
        case Float64:
            align(8);
            return QVariant(readNumber<double>());
        case String: {
            const quint32 size = readSize();
            need(size);
            // Invalid UTF-8 does not fail here; Qt puts replacement characters in its place, so
            // such a string would encode to different bytes.
            const QString s = QString::fromUtf8(_in.constData() + _pos, size);
            _pos += size;
            return s;
        }
        case Uint8List: {
            const quint32 size = readSize();
            need(size);
            // This constructor copies the bytes, so the value does not depend on the message
            // staying alive.
            const QByteArray bytes(_in.constData() + _pos, size);
            _pos += size;
            return bytes;
        }
        case Int32List:
            return QVariant::fromValue(readTypedList<qint32>());
        case Int64List:
            return QVariant::fromValue(readTypedList<qint64>());
        case Float64List:
            return QVariant::fromValue(readTypedList<double>());
        case Float32List:
            return QVariant::fromValue(readTypedList<float>());
        case List: {
            if (depth >= kMaxDepth) throw CodecError("value nested too deeply");
            const quint32 count = readSize();
            need(count);  // every element takes at least its type byte
            QVariantList list;
            // Nested lists may each claim every remaining byte; reserving each claim in
            // full would add up across levels, so only a small head start is reserved.
            list.reserve(std::min<quint32>(count, kReserveLimit));
            for (quint32 i = 0; i < count; ++i) list.append(read(depth + 1));
            return list;
        }
        case Map: {
            if (depth >= kMaxDepth) throw CodecError("value nested too deeply");
            const quint32 count = readSize();
            // An entry takes at least two bytes, the tag of its key and the tag of its value, so a
            // claim of 10 entries needs 20 bytes left.
            need(qint64(count) * 2);
            QVariantMap map;
            for (quint32 i = 0; i < count; ++i) {
                const QVariant key = read(depth + 1);
                if (key.metaType().id() != QMetaType::QString) {
                    throw CodecError("map key is not a string");
                }
                // The key was read in a statement of its own, which fixes the order of key before
                // value. A repeated key replaces the earlier value, so the map can end up smaller
                // than count.
                map.insert(key.toString(), read(depth + 1));
            }
            return map;
        }
        default:
            throw CodecError("unknown type " + std::to_string(type));
    }
}

QVariant StandardMessageCodec::decodeMessage(const QByteArray& message) {
    // The reader holds a reference to message, not a copy, so it must not outlive the caller's
    // bytes.
    Reader r(message);
    QVariant value = r.readValue();
    if (!r.atEnd()) throw CodecError("trailing bytes after the value");
    return value;
}

}  // namespace zendrel
