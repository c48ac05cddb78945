#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

class QApplication;
class QWidget;

namespace zendrel {

// The one look of the client: deep green-black with an accent green and a gold.
namespace palette {
constexpr QRgb accent = 0xFF3DFFA0;      // primary buttons, live and "on" states, selection
constexpr QRgb onAccent = 0xFF03150B;    // text and icons on accent buttons
constexpr QRgb gold = 0xFFD3B15A;        // serif headings, community highlights
constexpr QRgb red = 0xFFE85A5A;         // errors, destructive actions, mention badges
constexpr QRgb deepGreen = 0xFF1F7C52;   // plain unread badges
constexpr QRgb text = 0xFFD6E6DD;        // main text on every surface
constexpr QRgb muted = 0xFF8AA194;       // secondary lines, labels
constexpr QRgb dim = 0xFF4F6259;         // hints, placeholders, time stamps
constexpr QRgb surface = 0xFF07160E;     // panels, cards, sheets, dialogs
constexpr QRgb background = 0xFF03060A;  // behind everything
constexpr QRgb bar = 0xFF04120B;         // app bars, filled inputs, the hover tint
constexpr QRgb divider = 0x384E8063;     // dividers and hairline borders
}  // namespace palette

// A colour of the palette, optionally at an opacity from 0 to 1.
QColor themeColor(QRgb color, qreal alpha = 1.0);
// A colour as stored, its opacity included.
inline QColor rgba(QRgb color) {
    return QColor::fromRgba(color);
}
// Another colour at an opacity from 0 to 1.
inline QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(float(alpha));
    return c;
}
// A colour as a style sheet writes it: "rgba(r, g, b, a)" with a from 0 to 255.
QString cssColor(const QColor& c);

// The faces, each with the fallbacks tried in order for missing characters.
extern const QStringList outfitFamilies;
extern const QStringList monoFamilies;
extern const QStringList serifFamilies;

// A font of those families at a size in logical pixels; fractional sizes are
// kept (Qt's pixel sizes are whole, so the size goes in as points).
QFont faceFont(const QStringList& families, qreal pixelSize, int weight = QFont::Normal);
// The logical pixel size a font was made with by faceFont.
qreal fontPixels(const QFont& font);

struct TextStyle {
    QFont font;  // family, size, weight and letter spacing
    QColor color;
    // Sets the font and the text colour of a label or any widget.
    void applyTo(QWidget* w) const;
};

TextStyle monoStyle(qreal size, QColor color = QColor::fromRgba(palette::muted),
                    qreal letterSpacing = 0, int weight = QFont::Normal);
// The letter spacing comes first.
TextStyle serifStyle(qreal letterSpacing, qreal size,
                     QColor color = QColor::fromRgba(palette::gold), int weight = QFont::DemiBold);

// The app's look for Qt Widgets: the palette's roles, the body font and the
// style sheet of inputs, buttons and bars. Made anew on each call.
struct ZendrelTheme {
    QPalette palette;
    QFont font;
    QString styleSheet;
    // Applies the look to the whole application.
    void apply(QApplication& app) const;
};
ZendrelTheme zendrelTheme();

// The asset folder beside the program: data/assets.
QString assetsDir();
// Registers every font file of fonts/ and icons/ under dir; answers how many
// loaded (a file that does not load is logged and skipped).
int loadFonts(const QString& dir = assetsDir());

}  // namespace zendrel
