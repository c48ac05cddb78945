/*
 * Turns the palette constants into the look of the Qt widgets and loads the fonts it names.
 * zendrelTheme() only builds a value holding the palette, the body font and the style sheet;
 * ZendrelTheme::apply() installs them on the application, along with a style that adjusts labels
 * and focus as widgets are polished. Font sizes go through logicalDpi() in both directions, so
 * faceFont() and fontPixels() undo each other while the DPI stays the same. loadFonts() registers
 * font files with Qt, which lets the family lists find faces the system lacks.
 */
#include "ui/kit/theme.h"

#include "data/app_log.h"
#include "ui/kit/font_files.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QWidget>

namespace zendrel {

const QStringList outfitFamilies{QStringLiteral("Outfit"), QStringLiteral("Segoe UI"),
                                 QStringLiteral("Roboto"), QStringLiteral("sans-serif")};
const QStringList monoFamilies{QStringLiteral("JetBrains Mono"), QStringLiteral("Consolas"),
                               QStringLiteral("Menlo"), QStringLiteral("monospace")};
const QStringList serifFamilies{QStringLiteral("Cinzel"), QStringLiteral("Georgia"),
                                QStringLiteral("serif")};

namespace {

// The fallback of 96 keeps the divisions by this value valid when there is no screen.
qreal logicalDpi() {
    if (auto* screen = QGuiApplication::primaryScreen()) return screen->logicalDotsPerInchY();
    return 96.0;
}

// Opaque colours come out as #rrggbb, others with their alpha from 0 to 255: accent gives
// "#3dffa0", and divider (0x384E8063) gives "rgba(78, 128, 99, 56)".
QString css(QRgb argb) {
    QColor c = QColor::fromRgba(argb);
    if (c.alpha() == 255) return c.name();
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

}  // namespace

QString cssColor(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

QFont faceFont(const QStringList& families, qreal pixelSize, int weight) {
    QFont f;
    f.setFamilies(families);
    // A size of 14 pixels at 96 DPI becomes 14 * 72 / 96 = 10.5 points. The size must be above
    // zero, as Qt refuses other point sizes.
    f.setPointSizeF(pixelSize * 72.0 / logicalDpi());
    f.setWeight(QFont::Weight(weight));
    return f;
}

qreal fontPixels(const QFont& font) {
    // Qt answers -1 here for a font sized in points, as those of faceFont() are. Such a font is
    // converted back: 10.5 points at 96 DPI are 14 pixels.
    if (font.pixelSize() > 0) return font.pixelSize();
    return font.pointSizeF() * logicalDpi() / 72.0;
}

QColor themeColor(QRgb color, qreal alpha) {
    QColor c = QColor::fromRgba(color);
    // An alpha below 1 replaces the colour's own opacity and is not multiplied with it; 1 leaves
    // that opacity as it is, so divider stays translucent.
    if (alpha < 1.0) c.setAlphaF(float(alpha));
    return c;
}

void TextStyle::applyTo(QWidget* w) const {
    w->setFont(font);
    // Starts from the widget's own palette so its other roles survive. Both text roles are set
    // because labels draw with WindowText and input fields with Text.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    w->setPalette(p);
}

TextStyle monoStyle(qreal size, QColor color, qreal letterSpacing, int weight) {
    QFont f = faceFont(monoFamilies, size, weight);
    // Absolute spacing is a distance added after each letter, not a percentage, so 0 leaves the
    // font's normal spacing.
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return TextStyle{f, color};
}

// Spacing and size are both qreal, so a call with the two swapped still compiles.
TextStyle serifStyle(qreal letterSpacing, qreal size, QColor color, int weight) {
    QFont f = faceFont(serifFamilies, size, weight);
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return TextStyle{f, color};
}

ZendrelTheme zendrelTheme() {
    ZendrelTheme t;

    auto c = [](QRgb v) { return QColor::fromRgba(v); };
    QPalette& p = t.palette;
    p.setColor(QPalette::Window, c(palette::background));
    p.setColor(QPalette::WindowText, c(palette::text));
    p.setColor(QPalette::Base, c(palette::bar));
    p.setColor(QPalette::AlternateBase, c(palette::surface));
    p.setColor(QPalette::Text, c(palette::text));
    p.setColor(QPalette::PlaceholderText, c(palette::dim));
    p.setColor(QPalette::Button, c(palette::surface));
    p.setColor(QPalette::ButtonText, c(palette::text));
    p.setColor(QPalette::BrightText, c(palette::red));
    p.setColor(QPalette::Highlight, c(palette::accent));
    p.setColor(QPalette::HighlightedText, c(palette::onAccent));
    p.setColor(QPalette::Link, c(palette::accent));
    p.setColor(QPalette::LinkVisited, c(palette::accent));
    p.setColor(QPalette::ToolTipBase, c(palette::surface));
    p.setColor(QPalette::ToolTipText, c(palette::text));
    p.setColor(QPalette::Light, c(0xFF1A3326));
    p.setColor(QPalette::Midlight, c(0xFF102419));
    p.setColor(QPalette::Mid, c(0xFF0B1C13));
    p.setColor(QPalette::Dark, c(palette::bar));
    p.setColor(QPalette::Shadow, Qt::black);
    // The calls above name no colour group and so set every group; the disabled text must come
    // after them or it would be overwritten. An opacity of 0.38 is 97 of 255, the same value the
    // style sheet uses for disabled buttons.
    QColor disabled = c(palette::text);
    disabled.setAlphaF(0.38f);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }

    t.font = faceFont(outfitFamilies, 14);

    const QString text = css(palette::text);
    // The placeholders are %1 bar, %2 text, %3 accent, %4 onAccent, %5 divider and %6 surface.
    // Tints written out in numbers repeat accent (61, 255, 160) and text (214, 230, 221), so a
    // change of those constants has to be made here too. The kind selectors read a dynamic
    // property when the widget is polished: set it before that, or polish the widget again.
    t.styleSheet =
        QStringLiteral(
            // Inputs: the filled shape alone shows the field, focused or not.
            "QLineEdit, QTextEdit, QPlainTextEdit, QAbstractSpinBox, QComboBox {"
            " background: %1; color: %2; border: 1px solid %1; border-radius: 10px;"
            " padding: 10px 12px; selection-background-color: %3; selection-color: %4; }"
            "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QAbstractSpinBox:focus,"
            " QComboBox:focus { border: 1px solid %1; }"
            // Buttons: outlined by default; kind="filled" and kind="text" for the others.
            "QPushButton { background: transparent; color: %3; border: 1px solid %5;"
            " border-radius: 18px; padding: 9px 24px; font-weight: 500; }"
            "QPushButton:hover { background: rgba(61, 255, 160, 20); }"
            "QPushButton:pressed { background: rgba(61, 255, 160, 30); }"
            "QPushButton:disabled { color: rgba(214, 230, 221, 97); border-color: rgba(214, 230, "
            "221, 31); }"
            "QPushButton[kind=\"filled\"] { background: %3; color: %4; border: 1px solid %3; }"
            "QPushButton[kind=\"filled\"]:hover { background: #5CFFB1; }"
            "QPushButton[kind=\"filled\"]:pressed { background: #34E08C; }"
            "QPushButton[kind=\"filled\"]:disabled { background: rgba(214, 230, 221, 31);"
            " color: rgba(214, 230, 221, 97); }"
            "QPushButton[kind=\"text\"] { background: transparent; border: none;"
            " padding: 9px 12px; }"
            "QPushButton[kind=\"text\"]:hover { background: rgba(61, 255, 160, 20); }"
            // Bars.
            "QToolBar, QMenuBar { background: %1; color: %2; border: none; }"
            "QMenu { background: %6; color: %2; border: 1px solid %5; }"
            "QMenu::item:selected { background: %1; }"
            "QToolTip { background: %6; color: %2; border: 1px solid %5; }")
            .arg(css(palette::bar), text, css(palette::accent), css(palette::onAccent),
                 css(palette::divider), css(palette::surface));
    return t;
}

namespace {

// Labels show their text as it stands: names and other texts from the network
// may look like markup, and a label left to guess would render it. A label
// meant to show markup says so (Qt::RichText).
// Buttons, switches and drop-downs take the focus by Tab only, not by a
// click: a key pressed later would otherwise press whatever was clicked last.
// In a call the desktop layer keeps the push-to-talk key from every control;
// outside one nothing does, and the switch that turned push-to-talk on would
// turn it off again when the member tries the key.
class KitStyle : public QProxyStyle {
public:
    using QProxyStyle::polish;
    using QProxyStyle::QProxyStyle;
    // Qt polishes a widget before it is first shown, so this reaches widgets throughout the
    // application without their help.
    void polish(QWidget* widget) override {
        // Only the AutoText default is replaced; a label already set to RichText or another format
        // keeps it.
        if (auto* label = qobject_cast<QLabel*>(widget);
            label && label->textFormat() == Qt::AutoText) {
            label->setTextFormat(Qt::PlainText);
        }
        // StrongFocus and WheelFocus both include focus by click. Other policies stay, so a
        // control set to NoFocus does not become reachable by Tab.
        const Qt::FocusPolicy focus = widget->focusPolicy();
        if ((qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget)) &&
            (focus == Qt::StrongFocus || focus == Qt::WheelFocus)) {
            widget->setFocusPolicy(Qt::TabFocus);
        }
        QProxyStyle::polish(widget);
    }
};

}  // namespace

void ZendrelTheme::apply(QApplication& app) const {
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        // The proxy style takes ownership of fusion, and the application takes ownership of the
        // proxy. Without Fusion the current style stays, and the label and focus rules of KitStyle
        // do not apply.
        app.setStyle(new KitStyle(fusion));
    }
    app.setPalette(palette);
    app.setFont(font);
    app.setStyleSheet(styleSheet);
}

// Needs the application object to exist, as Qt takes the program's folder from it. The same holds
// for loadFonts() called without a folder.
QString assetsDir() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets");
}

int loadFonts(const QString& dir) {
    int loaded = 0;
    const QStringList filters{QStringLiteral("*.woff2"), QStringLiteral("*.woff"),
                              QStringLiteral("*.ttf"), QStringLiteral("*.otf")};
    for (const QString& sub : {QStringLiteral("fonts"), QStringLiteral("icons")}) {
        QDir folder(dir + QLatin1Char('/') + sub);
        // A missing folder lists no files, so it adds nothing to the count and logs nothing.
        for (const QString& name : folder.entryList(filters, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            const QByteArray font =
                file.open(QIODevice::ReadOnly) ? unpackedFont(file.readAll()) : QByteArray();
            // A file that can't be opened or unpacked arrives here empty, and Qt answers -1 for
            // data it can't use. Each case is logged and the loop goes on.
            if (!font.isEmpty() && QFontDatabase::addApplicationFontFromData(font) >= 0) {
                ++loaded;
            } else {
                logWarn(QStringLiteral("ui"), QStringLiteral("font not loaded: ") + name);
            }
        }
    }
    return loaded;
}

}  // namespace zendrel
