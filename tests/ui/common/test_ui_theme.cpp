#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "ui/common/pages.h"
#include "ui/common/popover.h"
#include "ui/common/settings_page.h"
#include "ui/common/util.h"
#include "ui/kit/font_files.h"
#include "ui/kit/hover_tint.h"
#include "ui/kit/icon.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QTest>
#include <QVBoxLayout>

namespace test_ui_theme {

using namespace zendrel;

class TestUiTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(loadFonts(QStringLiteral(ZENDREL_TEST_ASSETS)) >= 15);
        zendrelTheme().apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    }

    void theFacesComeFromTheAssets_data() {
        QTest::addColumn<QStringList>("families");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("family");
        QTest::newRow("Outfit") << outfitFamilies << 400 << "Outfit";
        QTest::newRow("Outfit semibold") << outfitFamilies << 600 << "Outfit";
        QTest::newRow("Outfit bold") << outfitFamilies << 700 << "Outfit";
        QTest::newRow("JetBrains Mono") << monoFamilies << 400 << "JetBrains Mono";
        QTest::newRow("Cinzel semibold") << serifFamilies << 600 << "Cinzel";
    }
    void theFacesComeFromTheAssets() {
        QFETCH(QStringList, families);
        QFETCH(int, weight);
        QFETCH(QString, family);
        QFontInfo info(faceFont(families, 14, weight));
        QCOMPARE(info.family(), family);
        QCOMPARE(int(info.weight()), weight);
    }

    // The bundled files are registered unpacked, so that a new size or weight
    // drawn does not unpack its file again: the same faces, glyph for glyph.
    void theFontFilesUnpackToTheSameFaces_data() {
        QTest::addColumn<QString>("path");
        for (const QString& sub : {QStringLiteral("fonts"), QStringLiteral("icons")}) {
            const QDir folder(QStringLiteral(ZENDREL_TEST_ASSETS) + u'/' + sub);
            for (const QString& name : folder.entryList({QStringLiteral("*.woff2")}, QDir::Files))
                QTest::newRow(qPrintable(name)) << folder.filePath(name);
        }
    }
    void theFontFilesUnpackToTheSameFaces() {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray packed = file.readAll();
        const QByteArray font = unpackedFont(packed);
        // TrueType outlines or CFF ones.
        QVERIFY(font.startsWith(QByteArray("\x00\x01\x00\x00", 4)) || font.startsWith("OTTO"));
        QVERIFY(font.size() > packed.size());
        // A plain font is already as it should be.
        QCOMPARE(unpackedFont(font), font);

        const QRawFont before(packed, 24);
        const QRawFont after(font, 24);
        QVERIFY(before.isValid() && after.isValid());
        QCOMPARE(after.familyName(), before.familyName());
        QCOMPARE(after.styleName(), before.styleName());
        QCOMPARE(after.weight(), before.weight());
        const QList<quint32> glyphs = before.glyphIndexesForString(QStringLiteral("Ag&9"));
        QCOMPARE(after.glyphIndexesForString(QStringLiteral("Ag&9")), glyphs);
        for (quint32 glyph : glyphs)
            QCOMPARE(after.pathForGlyph(glyph), before.pathForGlyph(glyph));
    }

    void notAFontUnpacksToNothing() {
        QVERIFY(unpackedFont(QByteArray()).isEmpty());
        QVERIFY(unpackedFont(QByteArray("wOF2 but not really a font")).isEmpty());
    }

    void theIconFontsAreThere() {
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Material Icons")));
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Material Icons Outlined")));
        QCOMPARE(QFontInfo(Icon::font("volume_up_outlined", 19)).family(),
                 QStringLiteral("Material Icons Outlined"));
        QCOMPARE(Icon::glyphText("volume_up_outlined"), QStringLiteral("volume_up"));
        // The ligature turns the whole name into one square glyph.
        QFontMetricsF fm(Icon::font("military_tech", 24));
        QVERIFY(fm.horizontalAdvance(QStringLiteral("military_tech")) <= 25);
    }

    void monoAndSerifStyles() {
        const TextStyle mono = monoStyle(10);
        QCOMPARE(mono.font.families(), monoFamilies);
        QCOMPARE(fontPixels(mono.font), 10.0);
        QCOMPARE(mono.color, QColor::fromRgba(0xFF8AA194));
        QCOMPARE(int(mono.font.weight()), 400);
        QCOMPARE(mono.font.letterSpacing(), 0.0);

        const TextStyle serif = serifStyle(2, 15);
        QCOMPARE(serif.font.families(), serifFamilies);
        QCOMPARE(fontPixels(serif.font), 15.0);
        QCOMPARE(serif.font.letterSpacing(), 2.0);
        QCOMPARE(serif.font.letterSpacingType(), QFont::AbsoluteSpacing);
        QCOMPARE(serif.color, QColor::fromRgba(0xFFD3B15A));
        QCOMPARE(int(serif.font.weight()), 600);

        QCOMPARE(fontPixels(faceFont(outfitFamilies, 13.5)), 13.5);
        QCOMPARE(outfitFamilies, (QStringList{"Outfit", "Segoe UI", "Roboto", "sans-serif"}));
        QCOMPARE(serifFamilies, (QStringList{"Cinzel", "Georgia", "serif"}));
    }

    void theThemeCarriesThePalette() {
        const ZendrelTheme theme = zendrelTheme();
        QCOMPARE(theme.palette.color(QPalette::Window), QColor::fromRgba(0xFF03060A));
        QCOMPARE(theme.palette.color(QPalette::WindowText), QColor::fromRgba(0xFFD6E6DD));
        QCOMPARE(theme.palette.color(QPalette::Highlight), QColor::fromRgba(0xFF3DFFA0));
        QCOMPARE(theme.palette.color(QPalette::PlaceholderText), QColor::fromRgba(0xFF4F6259));
        QCOMPARE(theme.font.families().first(), QStringLiteral("Outfit"));
    }

    // The filled shape alone shows the field: rounded, no outline, focused or not.
    void aFieldIsAFilledRoundedShapeWithoutOutline() {
        QWidget window;
        window.setAutoFillBackground(true);
        auto* box = new QVBoxLayout(&window);
        box->setContentsMargins(20, 20, 20, 20);
        auto* field = new QLineEdit;
        field->setPlaceholderText(QStringLiteral("Search"));
        auto* other = new QLineEdit;
        box->addWidget(field);
        box->addWidget(other);
        window.resize(300, 140);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QColor bar = QColor::fromRgba(0xFF04120B);
        for (bool focused : {false, true}) {
            if (focused) {
                window.activateWindow();
                field->setFocus();
                QVERIFY(field->hasFocus());
            }
            // Through the window, so what lies outside the shape shows.
            const QImage img = window.grab(field->geometry()).toImage();
            const int w = img.width();
            const int h = img.height();
            QCOMPARE(img.pixelColor(w / 2, 0).rgb(), bar.rgb());      // top edge: no line
            QCOMPARE(img.pixelColor(w / 2, h - 1).rgb(), bar.rgb());  // bottom edge
            QCOMPARE(img.pixelColor(0, h / 2).rgb(), bar.rgb());      // left edge
            QVERIFY(img.pixelColor(0, 0).rgb() != bar.rgb());         // rounded corner
        }
    }

    // A held key never presses what was clicked last (push-to-talk's key is
    // never swallowed): switches, buttons and drop-downs take the focus by Tab
    // only, while a text field still takes it by a click and types the key.
    void aClickGivesButtonsNoFocus() {
        QWidget window;
        auto* box = new QVBoxLayout(&window);
        auto* field = new QLineEdit(&window);
        auto* flip = new Switch(&window);
        flip->setCheckable(true);
        auto* push = new QPushButton(QStringLiteral("Go"), &window);
        auto* pick = new QComboBox(&window);
        pick->addItems({QStringLiteral("a"), QStringLiteral("b")});
        for (QWidget* w : std::initializer_list<QWidget*>{field, flip, push, pick})
            box->addWidget(w);
        int pushes = 0;
        connect(push, &QPushButton::clicked, [&] { ++pushes; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QTest::mouseClick(field, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), field);
        QTest::mouseClick(flip, Qt::LeftButton);
        QVERIFY(flip->isChecked());
        QTest::mouseClick(push, Qt::LeftButton);
        QCOMPARE(pushes, 1);
        QCOMPARE(QApplication::focusWidget(), field);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(flip->isChecked());
        QCOMPARE(pushes, 1);
        QCOMPARE(field->text(), QStringLiteral(" "));
        for (QWidget* w : std::initializer_list<QWidget*>{flip, push, pick})
            QCOMPARE(w->focusPolicy(), Qt::TabFocus);
    }

    void topicPill() {
        TopicPill pill(QStringLiteral("raid night"));
        QCOMPARE(pill.shownText(), QStringLiteral("RAID NIGHT"));
        QVERIFY(pill.sizeHint().width() < 260);

        TopicPill longPill(QString(80, QLatin1Char('w')));
        QVERIFY(longPill.shownText().endsWith(QChar(0x2026)));
        QCOMPARE(longPill.sizeHint().width(), 260);
    }

    void countBadge_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("mention");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRgb>("background");
        QTest::newRow("99 plain") << 99 << false << "99" << QRgb(0xFF1F7C52);
        QTest::newRow("100 mention") << 100 << true << "99+" << QRgb(0xFFE85A5A);
        QTest::newRow("0") << 0 << false << "0" << QRgb(0xFF1F7C52);
        QTest::newRow("5 mention") << 5 << true << "5" << QRgb(0xFFE85A5A);
    }
    void countBadge() {
        QFETCH(int, count);
        QFETCH(bool, mention);
        QFETCH(QString, text);
        QFETCH(QRgb, background);
        CountBadge badge(count, mention);
        QCOMPARE(badge.text(), text);
        QCOMPARE(badge.background(), QColor::fromRgba(background));
        QVERIFY(badge.sizeHint().width() >= 18);
        badge.resize(badge.sizeHint());
        const QImage img = badge.grab().toImage();
        QCOMPARE(img.pixelColor(img.width() / 2, 1).rgb(), QColor::fromRgba(background).rgb());
    }

    // A picture of the kit for a reviewer: buttons, fields, pills, a hovered
    // row, a toast and a popover on the left, a sheet on the right.
    void gallery() {
        test::TestClock clock;
        QWidget window;
        window.setObjectName(QStringLiteral("gallery"));
        window.setAutoFillBackground(true);
        auto* host = new ToastHost(&window, clock);
        auto* col = new QVBoxLayout(&window);
        col->setContentsMargins(24, 24, 24, 24);
        col->setSpacing(14);

        auto* title = new QLabel(QStringLiteral("ZENDREL KIT"));
        serifStyle(2, 18).applyTo(title);
        col->addWidget(title);

        auto* buttons = new QHBoxLayout;
        auto* filled = new QPushButton(QStringLiteral("Got it"));
        filled->setProperty("kind", "filled");
        auto* outlined = new QPushButton(QStringLiteral("Cancel"));
        auto* text = new QPushButton(QStringLiteral("Read the rules"));
        text->setProperty("kind", "text");
        auto* disabled = new QPushButton(QStringLiteral("Working…"));
        disabled->setProperty("kind", "filled");
        disabled->setEnabled(false);
        for (auto* b : {filled, outlined, text, disabled}) buttons->addWidget(b);
        buttons->addStretch();
        col->addLayout(buttons);

        auto* search = new QLineEdit;
        search->setPlaceholderText(QStringLiteral("Search for people"));
        auto* typed = new QLineEdit(QStringLiteral("new-channel"));
        col->addWidget(search);
        col->addWidget(typed);

        auto* pills = new QHBoxLayout;
        pills->addWidget(new TopicPill(QStringLiteral("raid night")));
        pills->addWidget(new CountBadge(7, false));
        pills->addWidget(new CountBadge(3, true));
        pills->addWidget(new CountBadge(250, true));
        auto* time = new QLabel(QStringLiteral("12:04"));
        monoStyle(11, QColor::fromRgba(palette::dim)).applyTo(time);
        pills->addWidget(time);
        pills->addStretch();
        col->addLayout(pills);

        auto* rowBody = new QWidget;
        auto* row = new QHBoxLayout(rowBody);
        row->addWidget(
            new Icon(QStringLiteral("groups_2_outlined"), 19, QColor::fromRgba(palette::accent)));
        auto* rowText = new QLabel(QStringLiteral("Find people to play with"));
        row->addWidget(rowText, 1);
        row->addWidget(
            new Icon(QStringLiteral("chevron_right"), 20, QColor::fromRgba(palette::muted)));
        auto* tint = new HoverTint(rowBody);
        col->addWidget(tint);
        auto* icons = new QHBoxLayout;
        for (auto name :
             {"tag", "volume_up_outlined", "sports_esports_outlined", "person_add_alt",
              "lightbulb_outline", "local_fire_department", "workspace_premium", "military_tech"}) {
            icons->addWidget(
                new Icon(QString::fromLatin1(name), 22, QColor::fromRgba(palette::gold)));
        }
        icons->addStretch();
        col->addLayout(icons);
        col->addStretch();

        window.resize(620, 560);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(tint, &enter);
        QVERIFY(tint->hovered());

        _toast(&window, QStringLiteral("Server ID copied"));
        auto popover = showPopover(
            &window, anchorOf(outlined),
            [](QWidget*) {
                auto* body = new QWidget;
                auto* v = new QVBoxLayout(body);
                v->setContentsMargins(16, 16, 16, 16);
                auto* name = new QLabel(QStringLiteral("Ada Lovelace"));
                name->setFont(faceFont(outfitFamilies, 17, 600));
                v->addWidget(name);
                auto* sub = new QLabel(QStringLiteral("ONLINE · RANK 12"));
                monoStyle(10, QColor::fromRgba(palette::muted), 0.8).applyTo(sub);
                v->addWidget(sub);
                auto* add = new QPushButton(QStringLiteral("Add Friend"));
                add->setProperty("kind", "filled");
                v->addWidget(add);
                return body;
            },
            QStringLiteral("Close profile"), 260);
        QApplication::processEvents();
        const QImage left = window.grab().toImage();
        QVERIFY(!host->currentText().isEmpty());
        OverlayRoute::closeFrom(OverlayRoute::topOf(&window)->content());

        auto* sheetBody = new QWidget;
        auto* sv = new QVBoxLayout(sheetBody);
        sv->setContentsMargins(24, 20, 24, 24);
        auto* sheetTitle = new QLabel(QStringLiteral("Report to moderators"));
        sheetTitle->setFont(faceFont(outfitFamilies, 18, 700));
        sv->addWidget(sheetTitle);
        auto* reason = new QLineEdit;
        reason->setPlaceholderText(QStringLiteral("What happened?"));
        sv->addWidget(reason);
        auto* send = new QPushButton(QStringLiteral("Send report"));
        send->setProperty("kind", "filled");
        sv->addWidget(send);
        showSheet(&window, sheetBody);
        QApplication::processEvents();
        const QImage right = window.grab().toImage();

        QImage both(left.width() + right.width() + 8, std::max(left.height(), right.height()),
                    QImage::Format_RGB32);
        both.fill(Qt::black);
        QPainter p(&both);
        p.drawImage(0, 0, left);
        p.drawImage(left.width() + 8, 0, right);
        p.end();
        const QString out = QStringLiteral(ZENDREL_TEST_OUT) + QStringLiteral("/kit_gallery.png");
        QVERIFY(both.save(out));
    }
};

ZENDREL_TEST_MAIN(TestUiTheme)

}  // namespace test_ui_theme

#include "test_ui_theme.moc"
