#pragma once

#include <QByteArray>

namespace zendrel {

// The plain TrueType or OpenType bytes of a font file: a WOFF or WOFF2 file
// unpacked, any other font as it is; empty when it is no font. FreeType
// unpacks a WOFF2 file on every opening of its face, which the font database
// does again for each new size or weight drawn; registered unpacked, the file
// is unpacked once.
QByteArray unpackedFont(const QByteArray& file);

}  // namespace zendrel
