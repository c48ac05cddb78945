// Avatars: initials by user-perceived characters, and the shared picture cache
// against loopback HTTP doubles (one fetch per URL, the chat server's
// authentication only for its own pictures, initials while loading and on failure).
#include "api/backend.h"
#include "state/app_state.h"
#include "support/await.h"
#include "support/http_double.h"
#include "support/memory_store.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "ui/common/avatar.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QTest>

#include <memory>

namespace test_avatar {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// A PNG whose left half is red and right half blue.
QByteArray png(int w, int h) {
    // RGB32 has no transparency, and the two fills together cover the full width, so no
    // uninitialised pixels reach the encoder.
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h, Qt::red);
    // The blue part takes what the integer division leaves, so an odd width has no gap: with w =
    // 5, red fills columns 0 and 1, blue fills 2 to 4.
    p.fillRect(w / 2, 0, w - w / 2, h, Qt::blue);
    // The painter must let go of the image before it is encoded below.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save writes to an open device. The buffer appends to bytes, which therefore has to
    // outlive it.
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

HttpAnswer picture(int w = 40, int h = 40) {
    return HttpAnswer::text(png(w, h), 200, "image/png");
}

// Avatars are given this relative path, while the cache is asked about the absolute form that
// World::own() builds, so the tests also cover the resolving against the chat server's base.
const QString ownPath = QStringLiteral("/user_avatars/1.png");

// A signed-in client wired to two loopback servers. Members are destroyed in reverse order: the
// state goes before the backend it was built on, and the backend before the servers and the clock
// it uses.
struct World {
    TestClock clock;
    HttpDouble chat;   // the chat server, which also serves its users' pictures
    HttpDouble other;  // somebody else's host
    std::unique_ptr<RealBackend> backend;
    std::unique_ptr<AppState> state;
    QWidget sheet;  // last, so the avatars go before the state they draw from

    // With signedIn false the store stays empty, so restore() finds no saved account.
    explicit World(bool signedIn = true) {
        auto store = std::make_unique<MemoryStore>();
        if (signedIn) {
            // These two values are what oneFetchPerUrlSharedByManyAvatars expects, joined by a
            // colon and Base64-coded, in the Authorization header. Change them in both places
            // together.
            store->values.insert(QStringLiteral("email"), QStringLiteral("ada@zendrel.test"));
            store->values.insert(QStringLiteral("api_key"), QStringLiteral("key-1"));
        }
        // The store has to be filled before this line, as the move leaves the local pointer null.
        // The chat double is the first address of the configuration; the other double fills the
        // remaining two.
        backend = std::make_unique<RealBackend>(
            std::move(store), clock, BackendConfig{chat.base(), other.base(), other.base()});
        // Waiting here means the stored sign-in has been dealt with before the state, and with it
        // any avatar, exists.
        await(backend->restore());
        state = std::make_unique<AppState>(*backend, nullptr, clock);
    }

    // The sheet owns the avatar, so tests keep plain pointers. Deleting one early is fine too,
    // since Qt then takes it off its parent's list of children.
    Avatar* avatar(const QString& name, const std::optional<QString>& url, qreal size = 32) {
        return new Avatar(name, url, *state, size, &sheet);
    }
    // An avatar of the chat server's picture whose answer waits until released.
    Avatar* heldAvatar(const QString& name) {
        // The answer and the hold are both set before the avatar is built, because building it may
        // start the fetch.
        chat.on("GET", ownPath, picture());
        chat.hold("GET", ownPath);
        Avatar* a = avatar(name, ownPath);
        // Runs the event loop until the request is parked at the server. On a timeout the caller
        // gets null, which its QVERIFY turns into a failure.
        if (!QTest::qWaitFor([&] { return chat.held("GET", ownPath) == 1; })) return nullptr;
        return a;
    }
    // The cache is reached through the state, so this must not be called once a test has reset the
    // state.
    AvatarImages& images() { return AvatarImages::of(*state); }
    QString own(const QString& path = ownPath) const { return chat.base() + path; }
};

// Draws the widget onto black. DrawChildren without DrawWindowBackground leaves out the window's
// own background, so a pixel the avatar does not paint stays black, which the circle test relies
// on.
QImage render(QWidget* w) {
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

}  // namespace

// Tests that need servers build their own World, so requests, cached pictures and the generation
// count do not carry over from one test or data row to the next.
class TestAvatar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, so the initials are drawn with the test fonts in all
    // renderings that get compared.
    void initTestCase() { loadFonts(QStringLiteral(ZENDREL_TEST_ASSETS)); }

    // Expected are the first user-perceived characters of at most the first two words,
    // upper-cased, or a question mark when there is no word.
    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two of three words") << "anna maria lopez"
                                            << "AM";
        QTest::newRow("one word") << "ada"
                                  << "A";
        QTest::newRow("runs of blanks") << "  ada \t\n  lovelace  "
                                        << "AL";
        QTest::newRow("no-break space separates") << QString("ada\u00A0lovelace") << "AL";
        QTest::newRow("only blanks") << "   \t"
                                     << "?";
        QTest::newRow("empty") << ""
                               << "?";
        // The name starts with a plain e followed by a combining acute accent. Both code points
        // must be taken, or the accent would be lost.
        QTest::newRow("combining mark stays with its letter")
            << QString("e\u0301mile zola") << QString("E\u0301Z");
        QTest::newRow("precomposed") << QString("\u00E9mile") << QString("\u00C9");
        // This letter lies beyond U+FFFF and takes two QChars; taking just the first would leave
        // half a character.
        QTest::newRow("surrogate pair") << QString("\U0001D4D0da x") << QString("\U0001D4D0X");
        QTest::newRow("emoji with skin tone")
            << QString("\U0001F44D\U0001F3FD fan") << QString("\U0001F44D\U0001F3FDF");
        // Three emoji of two QChars and two joiners of one make eight QChars that count as a
        // single character.
        QTest::newRow("joined emoji family")
            << QString("\U0001F468\u200D\U0001F469\u200D\U0001F467 home")
            << QString("\U0001F468\u200D\U0001F469\u200D\U0001F467H");
        // A flag is a pair of regional indicator letters; the first alone would show as a letter,
        // not a flag.
        QTest::newRow("flag") << QString("\U0001F1E9\U0001F1EA berlin")
                              << QString("\U0001F1E9\U0001F1EAB");
        // Upper-casing can lengthen the text, so one word may give two letters. Code that lays out
        // initials cannot assume one letter per word.
        QTest::newRow("sharp s upper-cases to two letters") << QString("\u00DFtra") << "SS";
        QTest::newRow("question mark") << "?"
                                       << "?";
    }
    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(avatarInitials(name), initials);
    }

    void oneFetchPerUrlSharedByManyAvatars() {
        World w;
        w.chat.on("GET", ownPath, picture());
        w.other.on("GET", "/face.png", picture());
        // Holding the answer keeps the first request open while the other avatars are built, so
        // they have to join a running fetch and cannot simply find a finished picture.
        w.chat.hold("GET", ownPath);
        QList<Avatar*> avatars;
        // The names differ but the address is the same: sharing goes by URL. The first name, "Ada
        // 0", gives the initials A0 checked below.
        for (int i = 0; i < 30; ++i)
            avatars.append(w.avatar(QStringLiteral("Ada %1").arg(i), ownPath));
        Avatar* foreign = w.avatar(QStringLiteral("Bob"), w.other.base() + "/face.png");
        Avatar* foreign2 = w.avatar(QStringLiteral("Bob"), w.other.base() + "/face.png");
        QTRY_COMPARE(w.chat.held("GET", ownPath), 1);
        // While the picture is on the way: the initials.
        QCOMPARE(w.images().status(w.own()), AvatarImages::Status::loading);
        QVERIFY(!avatars.first()->showsPicture());
        QCOMPARE(avatars.first()->initials(), QStringLiteral("A0"));
        w.chat.release("GET", ownPath);
        // One reply has to reach all thirty avatars, not just the one whose request started the
        // fetch.
        QTRY_VERIFY(std::all_of(avatars.begin(), avatars.end(),
                                [](Avatar* a) { return a->showsPicture(); }));
        QTRY_VERIFY(foreign->showsPicture() && foreign2->showsPicture());
        QCOMPARE(w.chat.requestsTo("GET", ownPath).size(), 1);
        QCOMPARE(w.other.requestsTo("GET", "/face.png").size(), 1);
        // The chat server's own pictures carry its authentication; nobody else's do.
        const QByteArray auth = "Basic " + QByteArray("ada@zendrel.test:key-1").toBase64();
        QCOMPARE(w.chat.requestsTo("GET", ownPath).first().header("Authorization"), auth);
        // isNull() asks for the header to be absent; an empty one would not do.
        QVERIFY(w.other.requestsTo("GET", "/face.png").first().header("Authorization").isNull());
        // A later avatar of a kept picture shows it at once, without asking again.
        Avatar* late = w.avatar(QStringLiteral("Ada"), ownPath);
        // No event loop runs between building the avatar and this check, so the picture must come
        // straight from the cache in the constructor.
        QVERIFY(late->showsPicture());
        settle();
        QCOMPARE(w.chat.requestsTo("GET", ownPath).size(), 1);
    }

    void failureFallsBackToInitials_data() {
        QTest::addColumn<HttpAnswer>("answer");
        QTest::newRow("not found") << HttpAnswer::text("gone", 404);
        QTest::newRow("server error") << HttpAnswer::text("oops", 500);
        QTest::newRow("not an image") << HttpAnswer::text("<html>hello</html>", 200, "text/html");
        // A good picture waits at the redirect's target, so following it would make the avatar
        // show a picture and leave a request on record there.
        QTest::newRow("redirect is not followed")
            << HttpAnswer::text("", 302).with("Location", "/user_avatars/elsewhere.png");
        // A picture that reads well, with padding behind it past the limit.
        HttpAnswer huge = picture();
        // Pads the body to exactly maxBytes + 1, one byte over the limit. The current length is
        // subtracted before the append, so a 200-byte PNG would get maxBytes - 199 zero bytes.
        huge.body += QByteArray(AvatarImages::maxBytes + 1 - huge.body.size(), '\0');
        QTest::newRow("over the size limit") << huge;
    }
    // Runs the same checks for all kinds of failure: the cache records it, the avatar keeps its
    // initials, and a second avatar of the same URL does not cause another request.
    void failureFallsBackToInitials() {
        QFETCH(HttpAnswer, answer);
        World w;
        w.chat.on("GET", ownPath, answer);
        w.chat.on("GET", "/user_avatars/elsewhere.png", picture());
        Avatar* a = w.avatar(QStringLiteral("Grace Hopper"), ownPath, 48);
        // The status is waited for first; checking showsPicture() right away would pass merely
        // because the answer had not come yet.
        QTRY_COMPARE(w.images().status(w.own()), AvatarImages::Status::failed);
        QVERIFY(!a->showsPicture());
        QCOMPARE(a->initials(), QStringLiteral("GH"));
        // Another row with the same picture does not ask again.
        Avatar* b = w.avatar(QStringLiteral("Grace Hopper"), ownPath, 48);
        settle();
        QVERIFY(!b->showsPicture());
        QCOMPARE(w.chat.requestsTo("GET", ownPath).size(), 1);
        QVERIFY(w.chat.requestsTo("GET", "/user_avatars/elsewhere.png").isEmpty());
        // What shows is the initials circle: its fill, no picture colours.
        const QImage img = render(a);
        // In a 48-pixel avatar the centre is (24, 24), so this point is 16 pixels left of it:
        // inside the circle but clear of the letters. The picture would have been red here.
        const QColor middle = img.pixelColor(8, 24);
        QCOMPARE(middle.rgb(), QColor::fromRgba(palette::bar).rgb());
    }

    // A failure is not final: after the next connect the picture is asked for again.
    void failedPictureIsTriedAgainAfterReconnect() {
        World w;
        // The queued answer serves the first request; later ones get the picture registered on the
        // next line.
        w.chat.enqueue("GET", ownPath, HttpAnswer::text("busy", 503));
        w.chat.on("GET", ownPath, picture());
        Avatar* a = w.avatar(QStringLiteral("Ada"), ownPath);
        QTRY_COMPARE(w.images().status(w.own()), AvatarImages::Status::failed);
        // Still the same generation, so this second avatar must accept the recorded failure and
        // send nothing.
        w.avatar(QStringLiteral("Ada"), ownPath);
        settle();
        QCOMPARE(w.chat.requestsTo("GET", ownPath).size(), 1);
        // Raising the generation stands in for a reconnect. It does not fetch by itself; the next
        // avatar built for the URL does.
        ++w.state->generation;
        Avatar* b = w.avatar(QStringLiteral("Ada"), ownPath);
        QTRY_VERIFY(b->showsPicture());
        // One request got the 503 and one the picture.
        QCOMPARE(w.chat.requestsTo("GET", ownPath).size(), 2);
        // The one that showed initials keeps them until it is built again.
        QVERIFY(!a->showsPicture());
    }

    void unsafeAddressesAreNotFetched_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("local file") << "file:///etc/passwd";
        QTest::newRow("data") << "data:image/png;base64,AAAA";
        QTest::newRow("no host") << "http:///x.png";
        QTest::newRow("resource") << "qrc:/icons/x.png";
    }
    void unsafeAddressesAreNotFetched() {
        QFETCH(QString, url);
        World w;
        Avatar* a = w.avatar(QStringLiteral("Eve"), url);
        // Read with no event loop turn after construction, so the refusal has to be immediate. The
        // avatar's own url() is used because these addresses are not paths on the chat server.
        QCOMPARE(w.images().status(a->url()), AvatarImages::Status::failed);
        settle();
        QVERIFY(!a->showsPicture());
        QCOMPARE(a->initials(), QStringLiteral("E"));
    }

    void noPictureShowsInitials_data() {
        QTest::addColumn<std::optional<QString>>("url");
        QTest::newRow("none") << std::optional<QString>();
        QTest::newRow("empty") << std::optional<QString>(QString());
    }
    // Without an address nothing is requested and the cache gets no entry, not even a failed one.
    void noPictureShowsInitials() {
        QFETCH(std::optional<QString>, url);
        World w;
        Avatar* a = w.avatar(QStringLiteral("Linus"), url);
        QVERIFY(a->url().isEmpty());
        settle();
        QVERIFY(w.chat.requests().isEmpty());
        QCOMPARE(w.images().kept(), 0);
    }

    // The picture covers the circle: the middle square of a wide picture.
    void pictureIsBoundedAndCoversTheCircle() {
        World w;
        w.chat.on("GET", ownPath, picture(800, 400));
        Avatar* a = w.avatar(QStringLiteral("Ada"), ownPath, 40);
        QTRY_VERIFY(a->showsPicture());
        const QImage kept = w.images().image(w.own());
        // The kept copy is scaled down with its proportions intact: 800 by 400 is two to one, so
        // the height is half of maxSide. Cropping to a square is left to the drawing.
        QCOMPARE(kept.size(), QSize(AvatarImages::maxSide, AvatarImages::maxSide / 2));
        const QImage img = render(a);
        // The middle square of the source spans columns 200 to 600, and its colours meet at 400,
        // which lands on x = 20 of the 40-pixel avatar. So x = 10 is red and x = 30 blue.
        const QColor left = img.pixelColor(10, 20);
        const QColor right = img.pixelColor(30, 20);
        // Limits instead of exact colours, as scaling and smoothing may shift the values a little.
        QVERIFY2(left.red() > 200 && left.blue() < 60, qPrintable(left.name()));
        QVERIFY2(right.blue() > 200 && right.red() < 60, qPrintable(right.name()));
        // Outside the circle nothing is drawn.
        QCOMPARE(img.pixelColor(1, 1).rgb(), QColor(Qt::black).rgb());
    }

    void keptPicturesAreBounded() {
        World w;
        int answered = 0;
        const QByteArray body = png(4, 4);
        // One handler answers all the numbered paths and counts the requests, so a repeated fetch
        // shows in the count.
        w.chat.fallback([&](const ExchangePtr& ex) {
            ++answered;
            ex->respond(HttpAnswer::text(body, 200, "image/png"));
        });
        // Four more than fit, so the cache has to drop entries.
        const int n = AvatarImages::capacity + 4;
        for (int i = 0; i < n; ++i)
            w.avatar(QStringLiteral("P"), QStringLiteral("/p/%1.png").arg(i));
        // A dropped entry reports unknown, not loading, so this turns false once all fetches have
        // ended, whether or not their pictures were kept.
        const auto loading = [&] {
            for (int i = 0; i < n; ++i) {
                if (w.images().status(w.own(QStringLiteral("/p/%1.png").arg(i))) ==
                    AvatarImages::Status::loading) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!loading(), 20000);
        QCOMPARE(answered, n);
        QCOMPARE(w.images().kept(), AvatarImages::capacity);
        // The oldest went first; asking for it again fetches it again.
        QCOMPARE(w.images().status(w.own("/p/0.png")), AvatarImages::Status::unknown);
        QCOMPARE(w.images().status(w.own(QStringLiteral("/p/%1.png").arg(n - 1))),
                 AvatarImages::Status::ready);
        // Asking for the status above did not start a fetch; building an avatar does, which brings
        // the count to n + 1.
        Avatar* again = w.avatar(QStringLiteral("P"), QStringLiteral("/p/0.png"));
        QTRY_VERIFY(again->showsPicture());
        QCOMPARE(answered, n + 1);
    }

    void lateReplyAfterAvatarIsGone() {
        World w;
        Avatar* a = w.heldAvatar(QStringLiteral("Ada"));
        QVERIFY(a);
        // The fetch belongs to the cache, not to the avatar that started it: the reply must not
        // touch the deleted widget, yet the picture is still stored.
        delete a;
        w.chat.release("GET", ownPath);
        QTRY_COMPARE(w.images().status(w.own()), AvatarImages::Status::ready);
    }

    void lateReplyAfterStateIsGone() {
        World w;
        QVERIFY(w.heldAvatar(QStringLiteral("Ada")));
        // The avatars go first because they draw from the state. Direct children are enough, as
        // deleting a widget deletes its own children.
        qDeleteAll(w.sheet.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        w.state.reset();
        // The reply now arrives with the state gone, so its handling must not reach back into the
        // cache. A crash here is what the test looks for.
        w.chat.release("GET", ownPath);
        settle();
        QCOMPARE(w.chat.held("GET", ownPath), 0);
    }

    // Painted between the changes, the avatar draws what it shows now, as a
    // fresh one showing the same does.
    void changingThePersonSwitchesPicture() {
        World w;
        Avatar* a = w.heldAvatar(QStringLiteral("Ada"));
        QVERIFY(a);
        const QImage ada = render(a);
        // The comparison avatar has no address, so it shows plain initials: a loading avatar must
        // look just the same.
        QCOMPARE(ada, render(w.avatar(QStringLiteral("Ada"), std::nullopt)));
        // Moved to somebody without a picture before the first one came.
        a->setPerson(QStringLiteral("Bob Builder"), std::nullopt);
        const QImage bob = render(a);
        // Guards the comparisons around it: if both people drew alike, a stale drawing would go
        // unnoticed.
        QVERIFY(bob != ada);
        QCOMPARE(bob, render(w.avatar(QStringLiteral("Bob Builder"), std::nullopt)));
        w.chat.release("GET", ownPath);
        // Ada's picture has arrived by now, but the avatar has become Bob's and must not take it.
        QTRY_COMPARE(w.images().status(w.own()), AvatarImages::Status::ready);
        settle();
        QVERIFY(!a->showsPicture());
        QCOMPARE(a->initials(), QStringLiteral("BB"));
        QCOMPARE(render(a), bob);
        a->setPerson(QStringLiteral("Ada"), ownPath);
        // The picture is already cached, so setPerson() shows it without waiting for the event
        // loop.
        QVERIFY(a->showsPicture());
        const QImage shown = render(a);
        // The point (10, 16) is in the left, red half of the 32-pixel avatar.
        QVERIFY2(shown.pixelColor(10, 16).red() > 200, qPrintable(shown.pixelColor(10, 16).name()));
        Avatar* fresh = w.avatar(QStringLiteral("Ada"), ownPath);
        QVERIFY(fresh->showsPicture());
        QCOMPARE(render(fresh), shown);
    }
};

ZENDREL_TEST_MAIN(TestAvatar)

}  // namespace test_avatar

#include "test_avatar.moc"
