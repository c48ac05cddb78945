// The IP restriction list: which typed addresses are sent, what the add
// request carries for each length, the rows as the service's answer reads,
// and lifting, against the loopback account service.
#include "support/test_main.h"
#include "ui/common/util.h"
#include "ui/console_world.h"
#include "ui/moderation/moderation_ip.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace test_moderation_ip {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Body = QJsonObject;
using List = QJsonArray;

// Loading and adding both use this path with different methods, and lifting appends "/" and the
// restriction's id to it.
const QString path = QStringLiteral("/api/mod/ip-restrictions");

// setText replaces the whole content, so a second call on the same field starts afresh. A failed
// QVERIFY in here leaves only this helper; the calling test goes on to its next line.
void typeInto(ConsoleWorld& w, const QString& key, const QString& text) {
    auto* edit = w.find<QLineEdit>(key);
    QVERIFY(edit);
    edit->setText(text);
}

}  // namespace

// Each test builds its own ConsoleWorld, so no answer, request count or toast carries over to the
// next. Q_OBJECT sits in a source file, which is why the moc output is included at the very end.
class TestModerationIp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTheme(); }

    // QtTest calls this first and then runs address() once per row. The values of a row must
    // follow the order and types of the columns.
    void address_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ipv4") << "203.0.113.9" << true;
        QTest::newRow("ipv4 prefix") << "203.0.113.0/24" << true;
        // An IPv4 address has 32 bits, so 32 is the longest prefix that passes and 33 is refused.
        QTest::newRow("ipv4 /32") << "10.0.0.1/32" << true;
        // Zero is a valid length, so a check for a missing prefix must not be written as a test
        // for zero.
        QTest::newRow("ipv4 /0") << "0.0.0.0/0" << true;
        QTest::newRow("ipv4 prefix too long") << "10.0.0.1/33" << false;
        QTest::newRow("octet over 255") << "256.1.1.1" << false;
        QTest::newRow("three parts") << "10.0.1" << false;
        QTest::newRow("short form") << "127.1" << false;
        // Some parsers take a leading zero as octal and read 010 as 8. Refusing the form avoids
        // two readings of one address.
        QTest::newRow("leading zero") << "010.0.0.1" << false;
        QTest::newRow("empty part") << "10..0.1" << false;
        // Common integer parsing accepts a plus sign, so converting each part and checking its
        // range is not enough.
        QTest::newRow("sign") << "+1.2.3.4" << false;
        QTest::newRow("ipv6") << "2001:db8::1" << true;
        QTest::newRow("ipv6 full") << "2001:0db8:0000:0000:0000:ff00:0042:8329" << true;
        QTest::newRow("ipv6 prefix") << "2001:db8::/32" << true;
        QTest::newRow("ipv6 /128") << "::1/128" << true;
        QTest::newRow("ipv6 prefix too long") << "::1/129" << false;
        QTest::newRow("ipv4 mapped") << "::ffff:192.0.2.1" << true;
        // With two gaps nobody can tell how many zero groups each one stands for.
        QTest::newRow("ipv6 two gaps") << "2001::db8::1" << false;
        // A zone names an interface of the local machine and means nothing to another host.
        QTest::newRow("ipv6 zone") << "fe80::1%eth0" << false;
        QTest::newRow("ipv6 bad digit") << "2001:db8::g" << false;
        QTest::newRow("prefix empty") << "10.0.0.1/" << false;
        // The value 8 is in range; it is the written form that is refused, as with the octets.
        QTest::newRow("prefix leading zero") << "10.0.0.1/08" << false;
        QTest::newRow("two prefixes") << "10.0.0.1/8/8" << false;
        QTest::newRow("host name") << "example.com" << false;
        // Blanks around an address are trimmed by the form, as addBodyPerLength shows, but one
        // inside it is an error.
        QTest::newRow("inner blank") << "10.0. 0.1" << false;
        QTest::newRow("empty") << "" << false;
    }
    void address() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(validIpAddress(text), valid);
    }

    // The pick is an index into the length box. Each expected body is compared whole, so an extra
    // key fails a row just as a missing one does.
    void addBodyPerLength_data() {
        QTest::addColumn<int>("pick");  // -1 keeps the default
        QTest::addColumn<Body>("expected");
        // 30 days are 30 x 86400000 = 2592000000 ms, which is more than a 32-bit int holds. The LL
        // suffix also selects the 64-bit constructor of QJsonValue.
        QTest::newRow("default 30 days")
            << -1
            << Body{{"ip", "203.0.113.9"}, {"reason", "raids"}, {"duration_ms", 2592000000LL}};
        QTest::newRow("24 hours") << 0
                                  << Body{{"ip", "203.0.113.9"},
                                          {"reason", "raids"},
                                          {"duration_ms", 86400000}};
        QTest::newRow("90 days") << 3
                                 << Body{{"ip", "203.0.113.9"},
                                         {"reason", "raids"},
                                         {"duration_ms", 7776000000LL}};
        // A permanent restriction sends the flag in place of duration_ms, not beside it.
        QTest::newRow("permanent")
            << 4 << Body{{"ip", "203.0.113.9"}, {"reason", "raids"}, {"permanent", true}};
    }
    void addBodyPerLength() {
        QFETCH(int, pick);
        QFETCH(Body, expected);
        ConsoleWorld w;
        // This answer stands for every GET, so it serves both the first load and the reload after
        // the add.
        w.f.account.on("GET", path, HttpAnswer::json(Body{{"restrictions", List{}}}));
        w.f.account.on("POST", path, HttpAnswer::json(Body{}));
        auto* view = w.show(new IpRestrictionsView(w.state()));
        QVERIFY(waitFor([&] { return view->loaded(); }, w.f.clock));
        // Checked before any pick, so every row also proves the default that the first row relies
        // on.
        QCOMPARE(w.find<QComboBox>("ip-length")->currentText(), QString("30 days"));
        // The -1 must not reach the box, since setCurrentIndex(-1) would clear its selection
        // instead of keeping the default.
        if (pick >= 0) w.find<QComboBox>("ip-length")->setCurrentIndex(pick);
        // The blanks here and in the reason are absent from the expected body, so both fields have
        // to be trimmed before sending.
        typeInto(w, "ip-address", "  203.0.113.9 ");
        typeInto(w, "ip-reason", " raids ");
        w.click("ip-add");
        // The request is recorded before its answer has been handled, so the wait also needs
        // busy() to end before the cleared field is checked.
        QVERIFY(waitFor([&] { return w.posted(path).size() == 1 && !view->busy(); }, w.f.clock));
        QCOMPARE(w.posted(path).first(), expected);
        // Cleared and loaded again.
        QVERIFY(w.find<QLineEdit>("ip-address")->text().isEmpty());
        // One GET from opening the view and one from the reload after the add.
        QVERIFY(waitFor([&] { return w.count("GET", path) == 2; }, w.f.clock));
    }

    void addNeedsBothFieldsAndAValidAddress() {
        ConsoleWorld w;
        // A restrictions value that is no array counts as an empty list, and the view still
        // becomes loaded.
        w.f.account.on("GET", path, HttpAnswer::json(Body{{"restrictions", "nope"}}));
        w.f.account.on("POST", path, HttpAnswer::json(Body{}));
        auto* view = w.show(new IpRestrictionsView(w.state()));
        QVERIFY(waitFor([&] { return view->loaded(); }, w.f.clock));
        QVERIFY(w.shows(view, "No addresses are restricted."));
        auto* add = w.find<QPushButton>("ip-add");
        // With a reason filled in, the blank address is what keeps the button disabled.
        typeInto(w, "ip-address", "   ");
        typeInto(w, "ip-reason", "why");
        QVERIFY(!add->isEnabled());
        // The button asks only that the fields are filled; 300 is over 255 and is caught when the
        // button is clicked.
        typeInto(w, "ip-address", "203.0.113.300");
        QVERIFY(add->isEnabled());
        w.click("ip-add");
        // Gives a request sent by mistake time to arrive before the count of zero is checked.
        drainUi(&w.f.clock);
        QVERIFY(w.find<QLabel>("ip-address-error")->isVisible());
        QCOMPARE(w.posted(path).size(), 0);
        QVERIFY(w.save("ip_restrictions_bad_address"));
        // Typing again clears the error.
        typeInto(w, "ip-address", "203.0.113.30");
        QVERIFY(!w.find<QLabel>("ip-address-error")->isVisible());
    }

    // Restrictions that share an id, or come without one, each keep a row.
    void repeatedIdsKeepEveryRow() {
        ConsoleWorld w;
        w.f.account.on(
            "GET", path,
            HttpAnswer::json(
                Body{{"restrictions",
                      List{Body{{"id", 5}, {"ip", "10.0.0.1"}}, Body{{"id", 5}, {"ip", "10.0.0.2"}},
                           Body{{"ip", "10.0.0.3"}}, Body{{"ip", "10.0.0.4"}}}}}));
        auto* view = w.show(new IpRestrictionsView(w.state()));
        QVERIFY(waitFor([&] { return view->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        QStringList shown;
        for (const QWidget* row : view->findChildren<QWidget*>()) {
            // The prefix alone would also match the form's own controls, such as ip-add. Rows are
            // told apart by their "ip" property, which is invalid on a widget that has not set it.
            if (row->objectName().startsWith(QLatin1String("ip-")) && row->property("ip").isValid())
                shown << row->property("ip").toString();
        }
        // Two entries share id 5 and two have none, so a list keyed by id would end up shorter
        // than four. The comparison also fixes the order.
        QCOMPARE(shown, (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
    }

    void rowsAndLift() {
        ConsoleWorld w;
        const qint64 t = 1767225600000LL;
        // The answer mixes forms on purpose: ids as number and string, an expiry as a string of
        // digits, an entry with most fields missing, and one that is no object.
        w.f.account.on(
            "GET", path,
            HttpAnswer::json(
                Body{{"restrictions", List{Body{{"id", 12},
                                                {"ip", "203.0.113.9"},
                                                {"expires_at", QString::number(t)},
                                                {"reason", "raid alts"},
                                                {"created_by_name", "Ana"},
                                                {"created_at", t}},
                                           Body{{"id", "13"}, {"ip", "2001:db8::/32"}}, "junk"}}}));
        w.f.account.on("DELETE", path + "/12", HttpAnswer::json(Body{}));
        auto* view = w.show(new IpRestrictionsView(w.state()));
        QVERIFY(waitFor([&] { return view->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        auto* first = w.find<QWidget>("ip-12");
        QVERIFY(first);
        QVERIFY(w.shows(first, "203.0.113.9 · until " + dateTime(t)));
        QVERIFY(w.shows(first, "raid alts — Ana, " + dateTime(t)));
        // The id came as the string "13" and still gives the same kind of key as the numeric 12.
        auto* second = w.find<QWidget>("ip-13");
        // Without an expires_at the restriction counts as permanent.
        QVERIFY(w.shows(second, "2001:db8::/32 · permanent"));
        // Fallbacks for missing fields: a dash for the reason, "a moderator" for the name and time
        // zero for the date.
        QVERIFY(w.shows(second, "— — a moderator, " + dateTime(0)));
        QVERIFY(w.save("ip_restrictions"));

        // Declined: nothing sent.
        w.click("ip-lift-12");
        w.waitKey("confirm-yes");
        w.dismiss();
        // Lets a wrongly sent DELETE arrive, so that the zero below means something.
        drainUi(&w.f.clock);
        QCOMPARE(w.count("DELETE", path + "/12"), 0);
        w.click("ip-lift-12");
        w.click(w.waitKey("confirm-yes")->objectName());
        // The second GET is the reload that follows a successful lift.
        QVERIFY(waitFor(
            [&] { return w.count("DELETE", path + "/12") == 1 && w.count("GET", path) == 2; },
            w.f.clock));
    }

    // Lifting confirmed after the view went (Back, a notification click)
    // still goes out, once; a refusal is toasted.
    void aLiftConfirmedAfterTheViewWent() {
        ConsoleWorld w;
        w.f.account.on("GET", path,
                       HttpAnswer::json(
                           Body{{"restrictions", List{Body{{"id", 12}, {"ip", "203.0.113.9"}}}}}));
        w.f.account.on("DELETE", path + "/12",
                       HttpAnswer::json(Body{{"error", "Down for a moment."}}, 500));
        // A plain page lies underneath, so the view can be pushed above it and later removed from
        // the stack.
        w.show(new QWidget);
        // The QPointer turns null once the view is deleted, which is how the test knows that it is
        // really gone.
        QPointer<IpRestrictionsView> view = new IpRestrictionsView(w.state());
        w.nav->push(view);
        QVERIFY(waitFor([&] { return view->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        w.click("ip-lift-12");
        // The question has to be open before the view goes, or there would be nothing left to
        // confirm.
        QVERIFY(w.waitKey("confirm-yes"));
        QVERIFY(w.nav->removeRoute(view));
        drainUi(&w.f.clock);
        // Without this check the test could pass with the view still alive and handling the answer
        // itself.
        QVERIFY(!view);
        w.click("confirm-yes");
        QVERIFY(waitFor([&] { return !w.toast().isEmpty(); }, w.f.clock));
        // The toast has already appeared here, so the request is complete and a second one would
        // show in the count.
        QCOMPARE(w.count("DELETE", path + "/12"), 1);
        QCOMPARE(w.toast(), QStringLiteral("Down for a moment."));
    }
};

ZENDREL_TEST_MAIN(TestModerationIp)

}  // namespace test_moderation_ip

#include "test_moderation_ip.moc"
