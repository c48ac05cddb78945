#include "ui/kit/font_files.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

namespace zendrel {

QByteArray unpackedFont(const QByteArray& file) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return {};
    QByteArray out;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(file.constData()),
                           FT_Long(file.size()), 0, &face) == 0) {
        // Table tag 0 is the whole font as FreeType reads it: for WOFF and
        // WOFF2 the sfnt it unpacked.
        FT_ULong length = 0;
        if (FT_Load_Sfnt_Table(face, 0, 0, nullptr, &length) == 0 && length > 0) {
            out.resize(qsizetype(length));
            if (FT_Load_Sfnt_Table(face, 0, 0, reinterpret_cast<FT_Byte*>(out.data()), &length) !=
                0)
                out.clear();
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return out;
}

}  // namespace zendrel
