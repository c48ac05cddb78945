// Kept parts: which widgets made anew count as looking the same as the ones
// shown (the program's painted classes by what they paint from, every widget
// by its font, colours and size), a kept part runs the actions of the part
// made last, and a list laid out again keeps its alike elements, keyed ones
// even when a line is put in above them.
#include "support/test_main.h"
#include "ui/common/kept_part.h"
#include "ui/common/person_views.h"
#include "ui/kit/icon.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace test_kept_part {

using namespace zendrel;

namespace {

using Make = std::function<QWidget*(int variant)>;

StyledSpan span(const QString& text, QColor color) {
    return StyledSpan{{SpanRun{text, QFont(QStringLiteral("Outfit"), 13), color, std::nullopt}}};
}

QLabel* keyedLabel(const QString& key, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(key);
    return label;
}

}  // namespace

class TestKeptPart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Variant 0 twice looks the same; variant 1 differs in one thing it paints from.
    void paintedClassesCompareByWhatTheyPaint_data() {
        QTest::addColumn<Make>("make");
        QTest::newRow("icon button: the icon") << Make([](int v) -> QWidget* {
            return new IconButton(v ? QStringLiteral("edit") : QStringLiteral("close"), 18,
                                  Qt::gray, QStringLiteral("Change"));
        });
        QTest::newRow("icon button: the colour") << Make([](int v) -> QWidget* {
            return new IconButton(QStringLiteral("edit"), 18, v ? Qt::red : Qt::gray,
                                  QStringLiteral("Change"));
        });
        QTest::newRow("icon: the size") << Make([](int v) -> QWidget* {
            return new Icon(QStringLiteral("chevron_right"), v ? 24 : 20, Qt::gray);
        });
        QTest::newRow("span label: a run's colour") << Make([](int v) -> QWidget* {
            return new SpanLabel(span(QStringLiteral("Ada"), v ? Qt::red : Qt::white));
        });
        QTest::newRow("span label: the text") << Make([](int v) -> QWidget* {
            return new SpanLabel(
                span(v ? QStringLiteral("Ben") : QStringLiteral("Ada"), Qt::white));
        });
        QTest::newRow("rank badge: the rank's colour") << Make([](int v) -> QWidget* {
            NameStyle style;
            style.rankKey = QStringLiteral("vip");
            style.rankLabel = QStringLiteral("VIP");
            style.rankColor = v ? QStringLiteral("RED") : QStringLiteral("GOLD");
            return new RankBadge(style);
        });
    }

    void paintedClassesCompareByWhatTheyPaint() {
        QFETCH(Make, make);
        const std::unique_ptr<QWidget> shown(make(0));
        const std::unique_ptr<QWidget> again(make(0));
        const std::unique_ptr<QWidget> changed(make(1));
        QVERIFY(sameLook(shown.get(), again.get()));
        QVERIFY(!sameLook(shown.get(), changed.get()));
    }

    // Made again under a parent with its own font, colours and style sheet,
    // variant 0 is kept and variant 1, which paints with another font, colour
    // or size, is put in.
    void partPaintedDifferentlyIsReplaced_data() {
        QTest::addColumn<Make>("make");
        QTest::newRow("label: the font") << Make([](int v) -> QWidget* {
            auto* label = new QLabel(QStringLiteral("Standing"));
            label->setFont(faceFont(outfitFamilies, 14, v ? QFont::Bold : QFont::Normal));
            return label;
        });
        QTest::newRow("label: the font's size") << Make([](int v) -> QWidget* {
            auto* label = new QLabel(QStringLiteral("Standing"));
            label->setFont(faceFont(outfitFamilies, v ? 17 : 14));
            return label;
        });
        QTest::newRow("label: the colour") << Make([](int v) -> QWidget* {
            auto* label = new QLabel(QStringLiteral("Timed out"));
            QPalette pal = label->palette();
            pal.setColor(QPalette::WindowText, v ? QColor(0xFFFF9A9A) : QColor(0xFFD3B15A));
            label->setPalette(pal);
            return label;
        });
        QTest::newRow("button: the size") << Make([](int v) -> QWidget* {
            auto* button = new QPushButton(QStringLiteral("Lift"));
            button->setFixedHeight(v ? 40 : 32);
            return button;
        });
        QTest::newRow("card: a line's font inside it") << Make([](int v) -> QWidget* {
            auto* card = new QWidget;
            auto* box = new QVBoxLayout(card);
            box->addWidget(new QLabel(QStringLiteral("ACCOUNT")));
            auto* value = new QLabel(QStringLiteral("None"));
            QFont f = value->font();
            f.setStrikeOut(v == 1);
            value->setFont(f);
            box->addWidget(value);
            return card;
        });
        QTest::newRow("card: its spacing") << Make([](int v) -> QWidget* {
            auto* card = new QWidget;
            auto* box = new QVBoxLayout(card);
            box->setSpacing(v ? 12 : 8);
            box->addWidget(new QLabel(QStringLiteral("ROLES")));
            return card;
        });
    }
    void partPaintedDifferentlyIsReplaced() {
        QFETCH(Make, make);
        QWidget parent;
        parent.setFont(faceFont(outfitFamilies, 15));
        parent.setStyleSheet(QStringLiteral("QPushButton { background: #04120b; }"));
        auto* box = new QVBoxLayout(&parent);
        QWidget* slot = nullptr;
        QVERIFY(keepOrReplace(box, slot, make(0)));
        parent.show();
        const QPointer<QWidget> shown = slot;
        QVERIFY(!keepOrReplace(box, slot, make(0)));
        QCOMPARE(slot, shown.data());
        QVERIFY(keepOrReplace(box, slot, make(1)));
        QVERIFY(slot != shown.data());
        QTRY_VERIFY(!shown);
    }

    // A part kept in place of one made again runs what the new one was made
    // to do, whether laid out alone or in a list.
    void keptButtonRunsTheNewAction_data() {
        QTest::addColumn<bool>("list");
        QTest::newRow("one part") << false;
        QTest::newRow("a list's element") << true;
    }
    void keptButtonRunsTheNewAction() {
        QFETCH(bool, list);
        QWidget parent;
        auto* box = new QVBoxLayout(&parent);
        QStringList ran;
        const auto made = [&](const QString& sanction) {
            auto* line = new QWidget;
            line->setObjectName(QStringLiteral("mv-active-7"));
            auto* row = new QHBoxLayout(line);
            row->addWidget(new QLabel(QStringLiteral("Timed out until 14:00")));
            auto* lift = new QPushButton(QStringLiteral("Lift"), line);
            lift->setObjectName(QStringLiteral("lift"));
            connectPart(lift, &QPushButton::clicked, &parent,
                        [&ran, sanction] { ran << sanction; });
            row->addWidget(lift);
            return line;
        };
        QWidget* slot = nullptr;
        const auto put = [&](QWidget* part) {
            if (list) {
                keepOrReplaceAll(box, &parent, {part});
                slot = box->itemAt(0)->widget();
            } else {
                keepOrReplace(box, slot, part);
            }
        };
        put(made(QStringLiteral("first")));
        parent.show();
        const QPointer<QWidget> shown = slot;
        put(made(QStringLiteral("second")));
        QCOMPARE(slot, shown.data());
        QTest::mouseClick(slot->findChild<QPushButton*>(QStringLiteral("lift")), Qt::LeftButton);
        QCOMPARE(ran, QStringList{QStringLiteral("second")});
    }

    // A part with an action on another signal than the shown one's is not alike.
    void partWithOtherActionsIsReplaced() {
        QWidget parent;
        auto* box = new QVBoxLayout(&parent);
        const auto made = [&](bool pressed) {
            auto* b = new QPushButton(QStringLiteral("Lift"));
            if (pressed)
                connectPart(b, &QPushButton::pressed, &parent, [] {});
            else
                connectPart(b, &QPushButton::clicked, &parent, [] {});
            return b;
        };
        QWidget* slot = nullptr;
        keepOrReplace(box, slot, made(false));
        QVERIFY(!keepOrReplace(box, slot, made(false)));
        QVERIFY(keepOrReplace(box, slot, made(true)));
    }

    // A class of the program that does not say it paints from its properties
    // never counts as alike: its look may be in members nobody can compare.
    void undeclaredClassNeverAlike() {
        const std::unique_ptr<QWidget> a(new PresenceDot(QStringLiteral("active"), 10));
        const std::unique_ptr<QWidget> b(new PresenceDot(QStringLiteral("active"), 10));
        QVERIFY(!sameLook(a.get(), b.get()));
    }

    void listKeepsAlikeElements() {
        QWidget parent;
        auto* box = new QVBoxLayout(&parent);
        const auto made = [](bool error, const QString& second) {
            QList<QWidget*> parts{new QLabel(QStringLiteral("GAME SERVERS"))};
            if (error) parts << keyedLabel(QStringLiteral("error"), QStringLiteral("Offline"));
            parts << keyedLabel(QStringLiteral("card-1"), QStringLiteral("Vanilla"))
                  << keyedLabel(QStringLiteral("card-2"), second)
                  << new QLabel(QStringLiteral("the end"));
            return parts;
        };
        keepOrReplaceAll(box, &parent, made(false, QStringLiteral("Minigames")));
        parent.show();
        const QPointer<QWidget> heading = box->itemAt(0)->widget();
        const QPointer<QWidget> first = box->itemAt(1)->widget();
        const QPointer<QWidget> second = box->itemAt(2)->widget();
        const QPointer<QWidget> end = box->itemAt(3)->widget();

        // A line put in above the cards: every part that says the same stays.
        keepOrReplaceAll(box, &parent, made(true, QStringLiteral("Minigames")));
        QCOMPARE(box->count(), 5);
        QCOMPARE(box->itemAt(0)->widget(), heading.data());
        QCOMPARE(box->itemAt(1)->widget()->objectName(), QStringLiteral("error"));
        QCOMPARE(box->itemAt(2)->widget(), first.data());
        QCOMPARE(box->itemAt(3)->widget(), second.data());
        QCOMPARE(box->itemAt(4)->widget(), end.data());

        // A changed card is replaced; the others, and the line gone, as they should.
        keepOrReplaceAll(box, &parent, made(false, QStringLiteral("Skyblock")));
        QCOMPARE(box->count(), 4);
        QCOMPARE(box->itemAt(1)->widget(), first.data());
        QVERIFY(box->itemAt(2)->widget() != second.data());
        QCOMPARE(static_cast<QLabel*>(box->itemAt(2)->widget())->text(),
                 QStringLiteral("Skyblock"));
        QCOMPARE(box->itemAt(3)->widget(), end.data());
        QTRY_VERIFY(!second);
    }

    void focusMovesToTheFreshWidgetOfItsKey() {
        QWidget parent;
        auto* box = new QVBoxLayout(&parent);
        const auto card = [](const QString& title) {
            auto* w = new QWidget;
            w->setObjectName(QStringLiteral("card"));
            auto* column = new QVBoxLayout(w);
            column->addWidget(new QLabel(title));
            auto* field = new QLineEdit;
            field->setObjectName(QStringLiteral("field"));
            column->addWidget(field);
            return w;
        };
        keepOrReplaceAll(box, &parent, {card(QStringLiteral("One"))});
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        parent.activateWindow();
        QWidget* field = parent.findChild<QLineEdit*>(QStringLiteral("field"));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        keepOrReplaceAll(box, &parent, {card(QStringLiteral("Two"))});
        QWidget* fresh = box->itemAt(0)->widget()->findChild<QLineEdit*>(QStringLiteral("field"));
        QVERIFY(fresh != field);
        QVERIFY(fresh->hasFocus());
    }
};

ZENDREL_TEST_MAIN(TestKeptPart)

}  // namespace test_kept_part

#include "test_kept_part.moc"
