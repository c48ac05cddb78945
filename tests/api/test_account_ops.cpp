/*
 * Tests the account calls of ZendrelApi against a scripted HTTP service: what each call sends, and
 * how answers become values or failures. A test scripts an answer by method and path, awaits the
 * call, then compares the result and the requests the service recorded. The table of operations is
 * keyed by the same names as the rows of the request table, so the two must change together.
 * Failures are caught and turned into plain message and status pairs for comparison. Logins are
 * counted apart from the other requests, and fresh objects are made for each row.
 */
#include "api/zendrel_api.h"
#include "data/errors.h"
#include "support/account_service_double.h"
#include "support/await.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>

#include <functional>

namespace test_account_ops {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// JSON written with single quotes, to keep the fixtures readable.
QJsonValue js(QString text) {
    // Replaces each single quote, so a fixture cannot hold an apostrophe inside a text: it would
    // end the string there and the parse would fail.
    text.replace(u'\'', u'"');
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + "]", &error);
    // Ends the whole program, so a mistyped fixture cannot pass for an answer the client handled.
    if (error.error != QJsonParseError::NoError) qFatal("bad fixture: %s", qPrintable(text));
    return doc.array().at(0);
}

// Scripts a JSON body in the single-quote notation; bodies that are not JSON are made with
// HttpAnswer::text in the tests themselves.
HttpAnswer answer(const QString& json, int status = 200) {
    return HttpAnswer::json(js(json), status);
}

// Awaits a task and throws its result away, so calls with different result types fit one
// signature. The task is taken by value and so lives in the coroutine's frame until it is done; an
// exception passes through to whoever awaits the outer task.
template <class T>
QCoro::Task<> dropped(QCoro::Task<T> task) {
    co_await task;
}
// For tasks without a result; being no template, it is preferred over the one above when both
// match.
QCoro::Task<> dropped(QCoro::Task<> task) {
    co_await task;
}

// The failure of a task, which must fail.
template <class T>
std::exception_ptr failureOf(QCoro::Task<T>&& task) {
    // Catches everything, whatever its type, and hands it on as a pointer, so the caller decides
    // what it expected. A task that succeeds gives a null pointer, which apiFailure reports as
    // "<no failure>".
    try {
        await(task);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Message and status of a ZendrelApiException; fails the test for anything else.
struct ApiFailure {
    QString message;
    // Empty when the failure carries no HTTP status. The tests compare this too, since a refusal
    // inside a good answer and an error status are told apart by it.
    std::optional<int> status;
};
// Throws the stored exception again to sort it by type. Another kind of Failure, or none at all,
// becomes a text in angle brackets that equals no expected message, so the comparison fails and
// prints what came instead. An exception that is neither type leaves this function.
ApiFailure apiFailure(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ZendrelApiException& e) {
        return {e.message(), e.status()};
    } catch (const Failure& f) {
        return {QStringLiteral("<other failure: ") + f.text() + u'>', std::nullopt};
    }
    return {QStringLiteral("<no failure>"), std::nullopt};
}

// What an operation may draw on: the client for calls made as the member, and the network manager,
// clock and base address for the static calls, which work without a client. It holds references to
// the test's members, so it must not be kept past cleanup.
struct Ctx {
    ZendrelApi& api;
    QNetworkAccessManager& http;
    Clock& clock;
    QString base;
};
using Op = std::function<QCoro::Task<>(Ctx&)>;

// Every operation with the arguments its row of the request table uses.
const QHash<QString, Op>& operations() {
    // Built once and shared by all rows, though each row has its own client: the lambdas capture
    // nothing and get the objects through Ctx when called. The keys must match the row names in
    // requests_data, because requests looks the operation up by the current row's name.
    static const QHash<QString, Op> ops = {
        {"notices", [](Ctx& c) { return dropped(c.api.notices()); }},
        {"readNotices", [](Ctx& c) { return dropped(c.api.readNotices()); }},
        {"friends", [](Ctx& c) { return dropped(c.api.friends()); }},
        {"friendsPlaying", [](Ctx& c) { return dropped(c.api.friendsPlaying()); }},
        {"friendAction accept by id",
         [](Ctx& c) { return c.api.friendAction("accept", std::nullopt, 5); }},
        {"friendAction request by e-mail",
         [](Ctx& c) { return c.api.friendAction("request", "ann@example.org", std::nullopt); }},
        {"rules", [](Ctx& c) { return dropped(c.api.rules()); }},
        {"acceptRules", [](Ctx& c) { return dropped(c.api.acceptRules()); }},
        {"cosmetics", [](Ctx& c) { return dropped(c.api.cosmetics()); }},
        {"myCosmetics", [](Ctx& c) { return dropped(c.api.myCosmetics()); }},
        {"setMyCosmetics", [](Ctx& c) { return c.api.setMyCosmetics("gold", std::nullopt); }},
        {"staff", [](Ctx& c) { return dropped(c.api.staff()); }},
        {"layout", [](Ctx& c) { return dropped(c.api.layout("zendrel gaming")); }},
        {"editLayout createCategory",
         [](Ctx& c) {
             return dropped(
                 c.api.editLayout("zgn", js("{'op':'createCategory','name':'Games'}").toObject()));
         }},
        {"editLayout renameCategory",
         [](Ctx& c) {
             return dropped(c.api.editLayout(
                 "zgn", js("{'op':'renameCategory','id':3,'name':'Fun'}").toObject()));
         }},
        {"editLayout deleteCategory",
         [](Ctx& c) {
             // The id is a text here and a number in the rename above; both must end up as the
             // path segment 3.
             return dropped(
                 c.api.editLayout("zgn", js("{'op':'deleteCategory','id':'3'}").toObject()));
         }},
        {"editLayout createChannel",
         [](Ctx& c) {
             return dropped(
                 c.api.editLayout("zgn", js("{'op':'createChannel','topic':'dayz'}").toObject()));
         }},
        {"editLayout editChannel topic only",
         [](Ctx& c) {
             // This and the next entry are a pair: a field left out of the change must stay out of
             // the body, while a category_id given as null must be sent as null.
             return dropped(c.api.editLayout(
                 "zgn", js("{'op':'editChannel','id':7,'topic':'isle'}").toObject()));
         }},
        {"editLayout editChannel category null",
         [](Ctx& c) {
             return dropped(c.api.editLayout(
                 "zgn", js("{'op':'editChannel','id':7,'category_id':null}").toObject()));
         }},
        {"editLayout deleteChannel",
         [](Ctx& c) {
             return dropped(
                 c.api.editLayout("zgn", js("{'op':'deleteChannel','id':7}").toObject()));
         }},
        {"editLayout move",
         [](Ctx& c) {
             return dropped(c.api.editLayout(
                 "zgn", js("{'op':'move','kind':'channel','id':7,'category_id':2,'position':0}")
                            .toObject()));
         }},
        {"achievements", [](Ctx& c) { return dropped(c.api.achievements()); }},
        {"setShowcase",
         [](Ctx& c) {
             // The keys are not in alphabetical order, so the row also shows that the member's
             // order is kept.
             return dropped(c.api.setShowcase({"b2", "b1"}));
         }},
        {"rewards", [](Ctx& c) { return dropped(c.api.rewards()); }},
        {"openCrate", [](Ctx& c) { return dropped(c.api.openCrate(2, "roll-1")); }},
        {"giftVoucher", [](Ctx& c) { return dropped(c.api.giftVoucher("v 1", 9)); }},
        {"redeemVoucher", [](Ctx& c) { return dropped(c.api.redeemVoucher("v9")); }},
        {"giftRecipients", [](Ctx& c) { return dropped(c.api.giftRecipients("ann lee+1&x")); }},
        {"gameServers", [](Ctx& c) { return dropped(c.api.gameServers()); }},
        {"wake", [](Ctx& c) { return dropped(c.api.wake(4)); }},
        {"isle", [](Ctx& c) { return dropped(c.api.isle(4)); }},
        {"isleCommand", [](Ctx& c) { return dropped(c.api.isleCommand(4, "grow", "red", 2)); }},
        {"isleCommand bare",
         [](Ctx& c) { return dropped(c.api.isleCommand(4, "slay", std::nullopt, std::nullopt)); }},
        {"dayz", [](Ctx& c) { return dropped(c.api.dayz(4)); }},
        {"dayzWardrobe",
         [](Ctx& c) { return dropped(c.api.dayzWardrobe(4, "hats", std::nullopt)); }},
        {"profile", [](Ctx& c) { return dropped(c.api.profile()); }},
        {"identity", [](Ctx& c) { return dropped(c.api.identity()); }},
        {"saveIdentity",
         [](Ctx& c) {
             // The empty psn is there on purpose: the request table expects it in the body as an
             // empty text, not left out.
             return dropped(c.api.saveIdentity(js("{'steam':'765611','psn':''}").toObject()));
         }},
        {"bugReport", [](Ctx& c) { return dropped(c.api.bugReport("it broke", "log", "linux")); }},
        {"livekitToken", [](Ctx& c) { return dropped(c.api.livekitToken("lobby")); }},
        {"voiceAct", [](Ctx& c) { return c.api.voiceAct(5, "move", "afk"); }},
        {"voiceAct without room",
         [](Ctx& c) { return c.api.voiceAct(5, "server_mute", std::nullopt); }},
        {"voiceRooms", [](Ctx& c) { return dropped(c.api.voiceRooms()); }},
        {"voiceLeave", [](Ctx& c) { return c.api.voiceLeave(); }},
        {"voiceHeartbeat", [](Ctx& c) { return c.api.voiceHeartbeat("General"); }},
        {"createVoiceRoom",
         [](Ctx& c) {
             return c.api.createVoiceRoom("late-night", "Late Night", "zgn", std::nullopt);
         }},
        {"editVoiceRoom",
         [](Ctx& c) {
             return c.api.editVoiceRoom("my room", js("{'title':'T','user_limit':4}").toObject());
         }},
        {"deleteVoiceRoom", [](Ctx& c) { return c.api.deleteVoiceRoom("lobby"); }},
        {"setVoiceStatus", [](Ctx& c) { return c.api.setVoiceStatus("lobby", "gg"); }},
        {"signUp",
         [](Ctx& c) {
             // The arguments are untidy so that the row can show the clean-up: the code "12 34-56"
             // is sent as 123456, the e-mail trimmed and in lower case, the name and the invite
             // trimmed. The password keeps its outer spaces, as they belong to it.
             return dropped(ZendrelApi::signUp(c.http, c.clock, c.base, "12 34-56",
                                               "  Ann@Example.ORG ", " Ann Lee ", " inv1 ",
                                               " pass word ", "v-7"));
         }},
        {"signupInfo",
         [](Ctx& c) { return dropped(ZendrelApi::signupInfo(c.http, c.clock, c.base)); }},
        {"deleteBugReport",
         [](Ctx& c) {
             return dropped(ZendrelApi::deleteBugReport(c.http, c.clock, c.base, "ref 1"));
         }},
    };
    return ops;
}

}  // namespace

// Qt Test calls init before and cleanup after each row, so no scripted answer, login or clock
// setting carries over to the next. A slot whose name ends in _data fills the table for the slot
// named without that ending.
class TestAccountOps : public QObject {
    Q_OBJECT

    std::unique_ptr<AccountServiceDouble> _service;
    // Moved by hand with setNowMs and advance, so keys built from the time can be compared
    // exactly.
    std::unique_ptr<TestClock> _clock;
    std::unique_ptr<ZendrelApi> _api;
    // For the static calls only, which are handed a network manager instead of using the client's.
    std::unique_ptr<QNetworkAccessManager> _http;

    // Reads through all four pointers, so it is valid only between init and cleanup and not after
    // a test has dropped the service.
    Ctx ctx() { return Ctx{*_api, *_http, *_clock, _service->base()}; }
    // The last request apart from logins, and its target on the wire.
    HttpRecord last() const {
        // Goes backwards to the newest request that is no login. The index is signed: with no
        // requests it starts at -1 and the loop does not run, which gives an empty record.
        for (qsizetype i = _service->requests().size() - 1; i >= 0; --i) {
            if (_service->requests().at(i).path != AccountServiceDouble::loginPath) {
                return _service->requests().at(i);
            }
        }
        return {};
    }
    QString lastTarget() const {
        // Targets are kept as sent, with escapes and query, unlike the decoded path the answers
        // are scripted by. That is what lets a test see %2F where the path would only show a
        // slash.
        const QList<QString>& targets = _service->targets();
        for (qsizetype i = targets.size() - 1; i >= 0; --i) {
            if (targets.at(i) != AccountServiceDouble::loginPath) return targets.at(i);
        }
        return {};
    }
    // The login the client makes for its session is taken off, so a single call counts as 1
    // whether or not it had to sign in.
    int sent() const { return int(_service->requests().size()) - _service->logins(); }

private Q_SLOTS:
    void init() {
        // Comes first, because the client is given the service's base address when it is made.
        _service = std::make_unique<AccountServiceDouble>();
        _clock = std::make_unique<TestClock>();
        _api = std::make_unique<ZendrelApi>("me@example.org", "key-1", _service->base(),
                                            _service->base(), *_clock);
        _http = std::make_unique<QNetworkAccessManager>();
    }
    void cleanup() {
        // The client goes first, while the clock and the service it was set up with still exist.
        _api.reset();
        _http.reset();
        _service.reset();
        _clock.reset();
    }

    // Each operation's request: method, path as sent, JSON body (or none), and
    // whether the session cookie goes with it.
    void requests_data() {
        QTest::addColumn<QByteArray>("method");
        // The decoded path without a query, by which the service finds the scripted answer; target
        // below it is the escaped form with the query. They differ only for calls with special
        // characters or search text.
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("body");  // "-" for no body at all
        QTest::addColumn<bool>("session");
        QTest::addColumn<QString>("reply");
        const QString ok = QStringLiteral("{'ok':true}");
        // The defaults cover a call made with a session and answered with a plain ok, so a row
        // names these columns only when it differs.
        const auto row = [&](const char* op, const QByteArray& method, const QString& route,
                             const QString& target, const QString& body, bool session = true,
                             const QString& reply = QStringLiteral("{'ok':true}")) {
            // The operation's name doubles as the row's name; requests reads it back to find the
            // function to call.
            QTest::newRow(op) << method << route << target << body << session << reply;
        };
        row("notices", "GET", "/api/me/notices", "/api/me/notices", "-");
        row("readNotices", "POST", "/api/me/notices/read", "/api/me/notices/read", "{}");
        row("friends", "GET", "/api/friends", "/api/friends", "-");
        row("friendsPlaying", "GET", "/api/community/game-presence", "/api/community/game-presence",
            "-");
        // Only the argument that was given is sent: an id goes out as user_id, an address as
        // email, and the missing one is left out rather than sent as null.
        row("friendAction accept by id", "POST", "/api/friends/accept", "/api/friends/accept",
            "{'user_id':5}");
        row("friendAction request by e-mail", "POST", "/api/friends/request",
            "/api/friends/request", "{'email':'ann@example.org'}");
        row("rules", "GET", "/api/app/rules", "/api/app/rules", "-");
        // A POST without a body, so no content type is expected either. readNotices above differs:
        // it sends an empty object.
        row("acceptRules", "POST", "/api/app/rules/accept", "/api/app/rules/accept", "-");
        row("cosmetics", "GET", "/api/app/cosmetics", "/api/app/cosmetics", "-");
        row("myCosmetics", "GET", "/api/app/me/cosmetics", "/api/app/me/cosmetics", "-");
        // The effect was not given, yet it is sent as null, so the service gets both fields with
        // each change.
        row("setMyCosmetics", "PUT", "/api/app/me/cosmetics", "/api/app/me/cosmetics",
            "{'name_color':'gold','name_effect':null}");
        row("staff", "GET", "/api/app/staff", "/api/app/staff", "-");
        // In a path a space becomes %20, whereas the gift search further down expects a plus sign
        // for it in the query.
        row("layout", "GET", "/api/app/servers/zendrel gaming/layout",
            "/api/app/servers/zendrel%20gaming/layout", "-");
        row("editLayout createCategory", "POST", "/api/app/servers/zgn/categories",
            "/api/app/servers/zgn/categories", "{'name':'Games'}");
        row("editLayout renameCategory", "PATCH", "/api/app/servers/zgn/categories/3",
            "/api/app/servers/zgn/categories/3", "{'name':'Fun'}");
        // The op and the id are used up in choosing the method and path, which leaves an empty
        // object as the body.
        row("editLayout deleteCategory", "DELETE", "/api/app/servers/zgn/categories/3",
            "/api/app/servers/zgn/categories/3", "{}");
        // The change named no category, and the client adds category_id as null. Compare
        // editChannel below, where a missing category must stay missing.
        row("editLayout createChannel", "POST", "/api/app/servers/zgn/text-channels",
            "/api/app/servers/zgn/text-channels", "{'topic':'dayz','category_id':null}");
        row("editLayout editChannel topic only", "PATCH", "/api/app/servers/zgn/text-channels/7",
            "/api/app/servers/zgn/text-channels/7", "{'topic':'isle'}");
        row("editLayout editChannel category null", "PATCH", "/api/app/servers/zgn/text-channels/7",
            "/api/app/servers/zgn/text-channels/7", "{'category_id':null}");
        row("editLayout deleteChannel", "DELETE", "/api/app/servers/zgn/text-channels/7",
            "/api/app/servers/zgn/text-channels/7", "{}");
        // Here the id stays in the body, since the path names only the server; op alone is taken
        // out.
        row("editLayout move", "POST", "/api/app/servers/zgn/move", "/api/app/servers/zgn/move",
            "{'kind':'channel','id':7,'category_id':2,'position':0}");
        row("achievements", "GET", "/api/community/achievements", "/api/community/achievements",
            "-");
        row("setShowcase", "PUT", "/api/community/badges/showcase",
            "/api/community/badges/showcase", "{'keys':['b2','b1']}");
        row("rewards", "GET", "/api/community/rewards", "/api/community/rewards", "-");
        row("openCrate", "POST", "/api/community/crates/open", "/api/community/crates/open",
            "{'tier':2,'roll_id':'roll-1'}");
        row("giftVoucher", "POST", "/api/community/crates/vouchers/v 1/gift",
            "/api/community/crates/vouchers/v%201/gift", "{'to_user_id':9}");
        row("redeemVoucher", "POST", "/api/community/crates/vouchers/v9/redeem",
            "/api/community/crates/vouchers/v9/redeem", "{}");
        // The search text "ann lee+1&x" shows three cases at once: the space becomes a plus sign,
        // the real plus sign %2B and the ampersand %26. Without the last, x would be read as a
        // parameter of its own.
        row("giftRecipients", "GET", "/api/community/crates/recipients",
            "/api/community/crates/recipients?q=ann+lee%2B1%26x", "-");
        row("gameServers", "GET", "/api/gaming/servers", "/api/gaming/servers", "-");
        row("wake", "POST", "/api/gaming/servers/4/wake", "/api/gaming/servers/4/wake", "{}");
        row("isle", "GET", "/api/gaming/servers/4/isle/manage", "/api/gaming/servers/4/isle/manage",
            "-");
        row("isleCommand", "POST", "/api/gaming/servers/4/isle/commands",
            "/api/gaming/servers/4/isle/commands", "{'verb':'grow','slot':2,'skin':'red'}");
        // Skin and slot were not given and are left out of the body. The wardrobe call below sends
        // its missing item as null instead, so the two must not be made alike.
        row("isleCommand bare", "POST", "/api/gaming/servers/4/isle/commands",
            "/api/gaming/servers/4/isle/commands", "{'verb':'slay'}");
        row("dayz", "GET", "/api/gaming/servers/4/dayz/manage", "/api/gaming/servers/4/dayz/manage",
            "-");
        row("dayzWardrobe", "POST", "/api/gaming/servers/4/dayz/wardrobe",
            "/api/gaming/servers/4/dayz/wardrobe", "{'group':'hats','item':null}");
        row("profile", "GET", "/api/community/profile", "/api/community/profile", "-");
        row("identity", "GET", "/api/auth/community/profile", "/api/auth/community/profile", "-");
        // The caller passes the bare accounts; the client puts them under platforms.
        row("saveIdentity", "PUT", "/api/auth/community/profile", "/api/auth/community/profile",
            "{'platforms':{'steam':'765611','psn':''}}");
        // The app version is no argument of the call: the client adds it, so this row has to
        // follow when the client's version changes.
        row("bugReport", "POST", "/api/app/bug-report", "/api/app/bug-report",
            "{'description':'it broke','log':'log','app_version':'0.2.68','platform':'linux'}");
        // A plain ok is not enough here: without url and token the call fails, as the livekitToken
        // rows show.
        row("livekitToken", "POST", "/api/app/livekit/token", "/api/app/livekit/token",
            "{'room':'lobby'}", true, "{'ok':true,'url':'wss://media','token':'t'}");
        row("voiceAct", "POST", "/api/app/voice/act", "/api/app/voice/act",
            "{'user_id':5,'action':'move','room':'afk'}");
        row("voiceAct without room", "POST", "/api/app/voice/act", "/api/app/voice/act",
            "{'user_id':5,'action':'server_mute'}");
        row("voiceRooms", "GET", "/api/auth/zulip-call/rooms", "/api/auth/zulip-call/rooms", "-");
        row("voiceLeave", "POST", "/api/auth/zulip-call/leave", "/api/auth/zulip-call/leave", "{}");
        // The room was given as General and is sent in lower case.
        row("voiceHeartbeat", "POST", "/api/auth/zulip-call/heartbeat",
            "/api/auth/zulip-call/heartbeat", "{'room':'general'}");
        row("createVoiceRoom", "POST", "/api/auth/zulip-call/rooms/create",
            "/api/auth/zulip-call/rooms/create",
            "{'name':'late-night','title':'Late Night','server_slug':'zgn','category':null}");
        row("editVoiceRoom", "PATCH", "/api/auth/zulip-call/rooms/my room",
            "/api/auth/zulip-call/rooms/my%20room", "{'title':'T','user_limit':4}");
        row("deleteVoiceRoom", "DELETE", "/api/auth/zulip-call/rooms/lobby",
            "/api/auth/zulip-call/rooms/lobby", "{}");
        row("setVoiceStatus", "POST", "/api/auth/zulip-call/rooms/lobby/status",
            "/api/auth/zulip-call/rooms/lobby/status", "{'status':'gg'}");
        // The client adds an empty game_accounts object by itself. No session is expected, as
        // there is no account to sign in with yet.
        row("signUp", "POST", "/api/auth/signup", "/api/auth/signup",
            "{'email':'ann@example.org','password':' pass word ','full_name':'Ann Lee',"
            "'invite':'inv1','game_accounts':{},'verification_id':'v-7','code':'123456'}",
            false);
        row("signupInfo", "GET", "/api/auth/signup/platforms", "/api/auth/signup/platforms", "-",
            false, "{'enabled':true}");
        // A DELETE with neither body nor session, while the other deletions in this table send an
        // empty object and a cookie.
        row("deleteBugReport", "DELETE", "/api/app/bug-report/ref 1", "/api/app/bug-report/ref%201",
            "-", false);
        Q_UNUSED(ok);
    }
    void requests() {
        QFETCH(QByteArray, method);
        QFETCH(QString, route);
        QFETCH(QString, target);
        QFETCH(QString, body);
        QFETCH(bool, session);
        QFETCH(QString, reply);
        const QString op = QString::fromUtf8(QTest::currentDataTag());
        // A row without an entry in the table would give an empty function, and calling that
        // throws; this check names the missing operation instead.
        QVERIFY2(operations().contains(op), qPrintable(op));
        _service->on(method, route, answer(reply));
        Ctx c = ctx();
        await(operations().value(op)(c));

        // Exactly one request besides the login, so neither a repeat nor an extra call goes
        // unnoticed.
        QCOMPARE(sent(), 1);
        const HttpRecord r = last();
        QCOMPARE(r.method, method);
        QCOMPARE(lastTarget(), target);
        if (body == QLatin1StringView("-")) {
            // No body has to mean no content type as well. The header is tested for null, so one
            // sent with an empty value is meant to fail too.
            QVERIFY2(r.body.isEmpty(), r.body.constData());
            QVERIFY(r.header("content-type").isNull());
        } else {
            QCOMPARE(r.header("content-type"), QByteArray("application/json"));
            // Compared as parsed objects, so the order of the fields and the spacing do not
            // matter, but an extra or missing field does.
            QCOMPARE(QJsonDocument::fromJson(r.body).object(), js(body).toObject());
        }
        QCOMPARE(r.header("cookie"), session ? _service->cookie() : QByteArray());
        // The client was never told to sign in: a call that needs the session logs in by itself,
        // once, and the static calls must not log in at all.
        QCOMPARE(_service->logins(), session ? 1 : 0);
    }

    // Texts from the service or the member stay inside their own path segment.
    void hostileSegments_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");
        // Only the slash is escaped; the dots stay as they are. "..%2Fadmin" is one segment, so it
        // does not climb out of /api/friends.
        QTest::newRow("friend action up a level") << "friendAction"
                                                  << "../admin"
                                                  << "/api/friends/..%2Fadmin";
        // A bare question mark would end the path and start a query, so it has to arrive as %3F.
        QTest::newRow("friend action with a query") << "friendAction"
                                                    << "a/b?x=1"
                                                    << "/api/friends/a%2Fb%3Fx%3D1";
        // An unescaped # would start a fragment, which is never sent: the rest of the path,
        // /layout, would be lost with it.
        QTest::newRow("layout slug") << "layout"
                                     << "../../mod/bans#"
                                     << "/api/app/servers/..%2F..%2Fmod%2Fbans%23/layout";
        QTest::newRow("layout id") << "editLayout"
                                   << "1/../../../x?y"
                                   << "/api/app/servers/zgn/categories/1%2F..%2F..%2F..%2Fx%3Fy";
        QTest::newRow("voucher id")
            << "redeemVoucher"
            << "v/../../../mod"
            << "/api/community/crates/vouchers/v%2F..%2F..%2F..%2Fmod/redeem";
        QTest::newRow("voice room") << "deleteVoiceRoom"
                                    << "x/../../leave"
                                    << "/api/auth/zulip-call/rooms/x%2F..%2F..%2Fleave";
        QTest::newRow("bug report reference") << "deleteBugReport"
                                              << "r?all=1"
                                              << "/api/app/bug-report/r%3Fall%3D1";
        // The same rule for a query value: & would start a second parameter and # would cut the
        // address off, so q must hold the whole text in escaped form.
        QTest::newRow("gift search") << "giftRecipients"
                                     << "a&q=b#c"
                                     << "/api/community/crates/recipients?q=a%26q%3Db%23c";
    }
    void hostileSegments() {
        QFETCH(QString, op);
        QFETCH(QString, text);
        QFETCH(QString, target);
        Ctx c = ctx();
        // The lambda runs at once and only picks the call; it is no coroutine itself. Calls with a
        // result go through dropped so that the branches share one type. An op not named in an if
        // falls through to deleteBugReport, so a new row with another name needs a branch here.
        QCoro::Task<> task = [&]() -> QCoro::Task<> {
            if (op == "friendAction") return c.api.friendAction(text, std::nullopt, 1);
            if (op == "layout") return dropped(c.api.layout(text));
            if (op == "editLayout") {
                return dropped(
                    c.api.editLayout("zgn", QJsonObject{{"op", "deleteCategory"}, {"id", text}}));
            }
            if (op == "redeemVoucher") return dropped(c.api.redeemVoucher(text));
            if (op == "deleteVoiceRoom") return c.api.deleteVoiceRoom(text);
            if (op == "giftRecipients") return dropped(c.api.giftRecipients(text));
            return dropped(ZendrelApi::deleteBugReport(c.http, c.clock, c.base, text));
        }();
        // Nothing is scripted there: the double answers 404, which fails the call.
        failureOf(std::move(task));
        // The call failed on the answer, not before sending, so there is a target to compare.
        QCOMPARE(sent(), 1);
        QCOMPARE(lastTarget(), target);
    }

    // These two texts hold nothing that escaping would change, yet as whole segments they mean
    // "here" and "one level up" and would be resolved away. That is why they are refused, while
    // "../admin" is escaped and sent.
    void dotSegmentsRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
    }
    void dotSegmentsRefused() {
        QFETCH(QString, text);
        const auto expectRefused = [this](QCoro::Task<>&& task) {
            const std::exception_ptr error = failureOf(std::move(task));
            try {
                std::rethrow_exception(error);
            } catch (const ArgumentError&) {
            } catch (...) {
                // QFAIL returns from the lambda only: the row is marked as failed, but the calls
                // after this one still run.
                QFAIL("not refused as an argument");
            }
        };
        Ctx c = ctx();
        expectRefused(c.api.friendAction(text, std::nullopt, 1));
        expectRefused(dropped(c.api.layout(text)));
        expectRefused(dropped(c.api.giftVoucher(text, 3)));
        expectRefused(c.api.setVoiceStatus(text, "x"));
        expectRefused(
            dropped(c.api.editLayout("zgn", QJsonObject{{"op", "deleteChannel"}, {"id", text}})));
        expectRefused(dropped(ZendrelApi::deleteBugReport(c.http, c.clock, c.base, text)));
        // The refusal has to come before the request is made. Logins are not part of this count.
        QCOMPARE(sent(), 0);
    }

    // ---- Answers.

    void noticesAndUnread() {
        // The second entry is a number and no notice. It is to be skipped without spoiling the
        // list, so two of the three are left and index 1 is the notice with id 2.
        _service->on("GET", "/api/me/notices",
                     answer("{'ok':true,'unread':2,'notices':[{'id':1,'title':'Hi'},3,"
                            "{'id':2,'link':''}]}"));
        const auto [notices, unread] = await(_api->notices());
        QCOMPARE(unread, 2);
        QCOMPARE(notices.size(), 2);
        QCOMPARE(notices.at(0).title, "Hi");
        // An empty link is read as no link, so callers need to test for one case only.
        QCOMPARE(notices.at(1).link, std::optional<QString>());

        _service->on("POST", "/api/me/notices/read", answer("{'ok':true}"));
        // A missing count means nothing is unread. A count of the wrong type, like the text '3'
        // next, is an error and is not converted.
        QCOMPARE(await(_api->readNotices()), 0);
        _service->on("POST", "/api/me/notices/read", answer("{'unread':'3'}"));
        QVERIFY_THROWS_EXCEPTION(FormatError, await(_api->readNotices()));
    }

    void cosmeticsMaps() {
        // Each map mixes good and bad entries. In members, x is no number and 6 holds no object,
        // so only 5 is left. In badges, 5 keeps b1 alone, because an empty key, a missing key and
        // a bare number are dropped; 6 has nothing left and 7 is no list, so both go.
        _service->on("GET", "/api/app/cosmetics",
                     answer("{'ok':true,"
                            "'members':{'5':{'rank':{'key':'vip'},'name_color':'gold'},"
                            "           'x':{'rank':{}},'6':'vip'},"
                            "'badges':{'5':[{'key':'b1'},{'key':''},{'label':'no key'},7],"
                            "          '6':[{'key':''}],'7':'b1','8':[{'key':3}]},"
                            "'showcase':[1,2]}"));
        const Cosmetics c = await(_api->cosmetics());
        QCOMPARE(c.styles.keys(), QList<qint64>{5});
        QCOMPARE(c.styles.value(5).rankKey, "vip");
        QCOMPARE(c.styles.value(5).nameColor, std::optional<QString>("gold"));
        // Members 5 and 8. An entry whose badges were all dropped must vanish and not stay behind
        // as an empty list.
        QCOMPARE(c.badges.size(), 2);
        QCOMPARE(c.badges.value(5).size(), 1);
        QCOMPARE(c.badges.value(5).first().key, "b1");
        // The key was the number 3 in the answer; it is read as text.
        QCOMPARE(c.badges.value(8).first().key, "3");
        // The answer has a list where a map belongs, which counts as empty and does not fail the
        // rest.
        QVERIFY(c.showcase.isEmpty());
    }

    void staffRoles() {
        // Member 5 comes twice and the later role wins, so owner replaces mod. The id 6.7 is cut
        // to 6, and the bare text 'x' is skipped.
        _service->on("GET", "/api/app/staff",
                     answer("{'ok':true,'staff':[{'user_id':5,'role':'mod'},'x',"
                            "{'user_id':6.7,'role':'admin'},{'user_id':5,'role':'owner'}]}"));
        const QHash<qint64, QString> roles = await(_api->staff());
        QCOMPARE(roles, (QHash<qint64, QString>{{5, "owner"}, {6, "admin"}}));

        // An id given as text fails the whole answer instead of being skipped like an entry that
        // is no object. A missing staff list, tested next, is simply empty.
        _service->on("GET", "/api/app/staff", answer("{'ok':true,'staff':[{'user_id':'5'}]}"));
        QVERIFY_THROWS_EXCEPTION(FormatError, await(_api->staff()));
        _service->on("GET", "/api/app/staff", answer("{'ok':true}"));
        QVERIFY(await(_api->staff()).isEmpty());
    }

    void gameServerShapes_data() {
        // The service may send the servers as a bare list or inside an object. Entries that are no
        // objects are skipped, and an answer of another shape, even a plain text, gives no servers
        // rather than a failure.
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::newRow("bare list") << "[{'id':1},2,{'id':3}]" << QList<qint64>{1, 3};
        QTest::newRow("object") << "{'servers':[{'id':4}]}" << QList<qint64>{4};
        QTest::newRow("object without servers") << "{'ok':true}" << QList<qint64>{};
        QTest::newRow("text") << "'down for maintenance'" << QList<qint64>{};
    }
    void gameServerShapes() {
        QFETCH(QString, reply);
        _service->on("GET", "/api/gaming/servers", answer(reply));
        QList<qint64> ids;
        for (const GameServer& s : await(_api->gameServers())) ids.append(s.id);
        // QTEST compares with the ids column directly, so that column needs no QFETCH.
        QTEST(ids, "ids");
    }

    void smallAnswers() {
        // An answer without a power state is taken as "starting"; one that names a state is passed
        // on as it is.
        _service->on("POST", "/api/gaming/servers/4/wake", answer("{}"));
        QCOMPARE(await(_api->wake(4)), "starting");
        _service->on("POST", "/api/gaming/servers/4/wake", answer("{'power_state':'running'}"));
        QCOMPARE(await(_api->wake(4)), "running");

        // Without retention_days the client fills in 30. The next answer gives 14, and its number
        // 77 as the reference has to come back as text.
        _service->on("POST", "/api/app/bug-report", answer("{'ref':'BR-12'}"));
        QCOMPARE(await(_api->bugReport("d", "l", "linux")),
                 (std::pair<QString, qint64>{"BR-12", 30}));
        _service->on("POST", "/api/app/bug-report", answer("{'ref':77,'retention_days':14}"));
        QCOMPARE(await(_api->bugReport("d", "l", "linux")), (std::pair<QString, qint64>{"77", 14}));

        // The result is the list from the answer and not the one sent: 'a' and 2 come back as "a"
        // and "2" though only "a" was asked for. A missing list gives an empty one.
        _service->on("PUT", "/api/community/badges/showcase", answer("{'showcase':['a',2]}"));
        QCOMPARE(await(_api->setShowcase({"a"})), (QList<QString>{"a", "2"}));
        _service->on("PUT", "/api/community/badges/showcase", answer("{}"));
        QVERIFY(await(_api->setShowcase({})).isEmpty());

        _service->on("POST", "/api/community/crates/vouchers/v1/gift", answer("{'to':'Ann'}"));
        QCOMPARE(await(_api->giftVoucher("v1", 3)), "Ann");
        _service->on("POST", "/api/community/crates/vouchers/v1/redeem", answer("{}"));
        QCOMPARE(await(_api->redeemVoucher("v1")), "");

        // A list where an object is expected gives an empty object and no failure.
        _service->on("GET", "/api/auth/community/profile", answer("[1]"));
        QCOMPARE(await(_api->identity()), QJsonObject());

        // The member lacks a field, which becomes an empty text, and the bare 'x' is skipped.
        _service->on("GET", "/api/community/crates/recipients",
                     answer("{'ok':true,'members':[{'zulip_user_id':4,'full_name':'A'},'x']}"));
        QCOMPARE(await(_api->giftRecipients("a")), (QList<GiftRecipient>{{4, "A", ""}}));
    }

    void voiceRoomsAnswer() {
        // Named rooms and ad hoc calls are returned as two lists, which must not be mixed. The
        // text 'x' among the rooms is dropped, and live_count is filled only because the call's
        // entry carries it.
        _service->on("GET", "/api/auth/zulip-call/rooms",
                     answer("{'rooms':[{'room':'lobby','presence_count':2},'x'],"
                            "'ad_hoc':[{'room':'call-1','live_count':1}]}"));
        const auto [rooms, adHoc] = await(_api->voiceRooms());
        QCOMPARE(rooms.size(), 1);
        QCOMPARE(rooms.first().room, "lobby");
        QCOMPARE(adHoc.size(), 1);
        QCOMPARE(adHoc.first().liveCount, std::optional<qint64>(1));
    }

    void voiceRoomRefusals() {
        // These go through the strict "ok" read: a missing "ok" is a refusal.
        _service->on("POST", "/api/auth/zulip-call/rooms/lobby/status", answer("{}"));
        ApiFailure f = apiFailure(failureOf(_api->setVoiceStatus("lobby", "x")));
        QCOMPARE(f.message, "The Zendrel said no.");
        // The HTTP answer itself was a good 200, so the failure has no status to report. The 403
        // below does carry one, along with the service's own words.
        QCOMPARE(f.status, std::nullopt);
        _service->on("DELETE", "/api/auth/zulip-call/rooms/lobby",
                     answer("{'error':'Not yours'}", 403));
        f = apiFailure(failureOf(_api->deleteVoiceRoom("lobby")));
        QCOMPARE(f.message, "Not yours");
        QCOMPARE(f.status, 403);
    }

    void editLayoutAnswers() {
        const QString path = QStringLiteral("/api/app/servers/zgn/categories");
        const QJsonObject change = js("{'op':'createCategory','name':'G'}").toObject();
        _service->on("POST", path,
                     answer("{'ok':true,'categories':[{'id':1,'name':'G'}],'can_manage':true}"));
        const ChannelLayout l = await(_api->editLayout("zgn", change));
        // The answer gave no third field for the category; it is expected to read as 0.
        QCOMPARE(l.categories, (QList<ChannelCategory>{{1, "G", 0}}));
        QVERIFY(l.canManage);

        // A refusal inside a 200 answer: the service's text is kept, and there is no status.
        // Without an error text, as in the next answer, the client's own message takes its place,
        // and a missing ok counts as a refusal.
        _service->on("POST", path, answer("{'ok':false,'error':'Name taken'}"));
        ApiFailure f = apiFailure(failureOf(_api->editLayout("zgn", change)));
        QCOMPARE(f.message, "Name taken");
        QCOMPARE(f.status, std::nullopt);

        _service->on("POST", path, answer("{'categories':[]}"));
        f = apiFailure(failureOf(_api->editLayout("zgn", change)));
        QCOMPARE(f.message, "The layout was not changed.");
        QCOMPARE(f.status, std::nullopt);

        // The generic call's own failures pass through, with their status.
        _service->on("POST", path, answer("{'error':'Forbidden'}", 403));
        f = apiFailure(failureOf(_api->editLayout("zgn", change)));
        QCOMPARE(f.message, "Forbidden");
        QCOMPARE(f.status, 403);

        // Earlier calls in this test are already counted, so the number is noted first. An op the
        // client does not know must be refused without sending a request.
        const int before = sent();
        f = apiFailure(failureOf(_api->editLayout("zgn", js("{'op':'rename'}").toObject())));
        QCOMPARE(f.message, "Unknown layout change.");
        QCOMPARE(f.status, std::nullopt);
        QCOMPARE(sent(), before);
    }

    void livekitToken_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");  // JSON, or raw text after "raw:"
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("message");  // the failure, or the denial
        // False only for a service without voice. A member who is refused still gets true, with
        // the reason in denied, so a caller can tell the two apart.
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("room");  // "-" for none
        QTest::addColumn<bool>("livekit");
        QTest::addColumn<bool>("serverMuted");
        QTest::newRow("503 unavailable") << 503 << "{}" << false << "" << false << ""
                                         << "-" << false << false;
        // The status decides here: the body looks like a full grant, but with 503 neither its url
        // nor its token may be used.
        QTest::newRow("503 with an error is still unavailable")
            << 503 << "{'error':'down','ok':true,'url':'u','token':'t'}" << false << "" << false
            << ""
            << "-" << false << false;
        QTest::newRow("403 names the refusal")
            << 403 << "{'error':'Banned from voice'}" << false << "Banned from voice" << true << ""
            << "-" << false << false;
        // The body is a list and so has no error field to read; the client's own sentence stands
        // in for it.
        QTest::newRow("403 without error")
            << 403 << "[1]" << false << "You can't join this voice channel." << true << ""
            << "-" << false << false;
        QTest::newRow("granted") << 200
                                 << "{'ok':true,'url':'wss://m','token':'tok','room':'Lobby',"
                                    "'voice':'livekit','server_muted':true}"
                                 << false << "" << true << "wss://m"
                                 << "Lobby" << true << true;
        // Both flags are read strictly: 'LiveKit' differs from 'livekit' in case, and 'true' is a
        // text and not the JSON value. Room was not sent, so it must be absent rather than empty.
        QTest::newRow("granted, other voice")
            << 200
            << "{'ok':true,'url':'wss://m','token':'tok','voice':'LiveKit',"
               "'server_muted':'true'}"
            << false << "" << true << "wss://m"
            << "-" << false << false;
        QTest::newRow("no url") << 200 << "{'ok':true,'token':'tok'}" << true << "HTTP 200" << false
                                << ""
                                << "-" << false << false;
        // The number 1 does not pass for true, so this is a failure even though url and token are
        // present. With an error text in the answer, that text is used instead of "HTTP 200".
        QTest::newRow("ok not true") << 200 << "{'ok':1,'url':'u','token':'t','error':'Nope'}"
                                     << true << "Nope" << false << ""
                                     << "-" << false << false;
        QTest::newRow("server error") << 500 << "{'error':'boom'}" << true << "boom" << false << ""
                                      << "-" << false << false;
        // Unlike the 503 rows above, this one fails: a body that is no JSON is an error before the
        // status is given its meaning.
        QTest::newRow("503 not JSON") << 503 << "raw:<html>down</html>" << true
                                      << "The Zendrel answered HTTP 503" << false << ""
                                      << "-" << false << false;
    }
    void livekitToken() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, fails);
        QFETCH(QString, message);
        const QString path = QStringLiteral("/api/app/livekit/token");
        // The mark is four characters long, hence mid(4): "raw:<html>down</html>" is sent as
        // "<html>down</html>".
        if (body.startsWith("raw:")) {
            _service->on("POST", path, HttpAnswer::text(body.mid(4).toUtf8(), status, "text/html"));
        } else {
            _service->on("POST", path, answer(body, status));
        }
        if (fails) {
            const ApiFailure f = apiFailure(failureOf(_api->livekitToken("lobby")));
            QCOMPARE(f.message, message);
            // Holds even for status 200, as in the rows "no url" and "ok not true": for this call
            // the failure names the HTTP status in each case.
            QCOMPARE(f.status, status);
            return;
        }
        const LivekitToken t = await(_api->livekitToken("lobby"));
        QTEST(t.available, "available");
        QCOMPARE(t.denied.value_or(QString()), message);
        // An empty message in the table means there must be no denial at all, not a denial with an
        // empty text.
        QCOMPARE(t.denied.has_value(), !message.isEmpty());
        QFETCH(QString, url);
        QCOMPARE(t.url.value_or(QString()), url);
        // The token's value is not in the table, only whether there is one: it must come and go
        // together with the url.
        QCOMPARE(t.token.has_value(), !url.isEmpty());
        QFETCH(QString, room);
        QCOMPARE(t.room.value_or("-"), room);
        QTEST(t.livekit, "livekit");
        QTEST(t.serverMuted, "serverMuted");
    }

    // The key: the time in microseconds, "-", and the verb's hash.
    void isleCommandKey_data() {
        QTest::addColumn<QString>("verb");
        // Fixed numbers, so a hash that changes from run to run, as one with a random seed does,
        // would fail here. The rows with é and the emoji pin down how characters outside ASCII are
        // counted.
        QTest::addColumn<QByteArray>("hash");
        QTest::newRow("grow") << "grow" << QByteArray("288020358");
        QTest::newRow("slay") << "slay" << QByteArray("42310299");
        QTest::newRow("teleport") << "teleport" << QByteArray("825270086");
        QTest::newRow("accented") << "é" << QByteArray("1028356693");
        QTest::newRow("beyond the basic plane") << "😀" << QByteArray("472421242");
        QTest::newRow("empty hashes to 1") << "" << QByteArray("1");
    }
    void isleCommandKey() {
        QFETCH(QString, verb);
        QFETCH(QByteArray, hash);
        // The clock is set in milliseconds and the key counts microseconds: 1767225600123 becomes
        // 1767225600123000, followed for "grow" by -288020358.
        _clock->setNowMs(1767225600123LL);
        _service->on("POST", "/api/gaming/servers/4/isle/commands", answer("{'queued':true}"));
        const QJsonObject a = await(_api->isleCommand(4, verb, std::nullopt, std::nullopt));
        QCOMPARE(a.value("queued"), QJsonValue(true));
        QCOMPARE(last().header("idempotency-key"), "1767225600123000-" + hash);
    }

    void isleCommandKeysStayUnique() {
        _clock->setNowMs(1767225600123LL);
        _service->on("POST", "/api/gaming/servers/4/isle/commands", answer("{'ok':true}"));
        await(_api->isleCommand(4, "grow", std::nullopt, std::nullopt));
        // Sent while the clock stands still, so the time alone would repeat the first key. The
        // client must go one microsecond further, from ...123000 to ...123001.
        await(_api->isleCommand(4, "grow", std::nullopt, std::nullopt));
        // One millisecond on, the clock is ahead of the last key again, so the third key takes the
        // plain time, ...124000, and does not go on counting to ...123002.
        _clock->advance(1);
        await(_api->isleCommand(4, "grow", std::nullopt, std::nullopt));
        QList<QByteArray> keys;
        for (const HttpRecord& r :
             _service->requestsTo("POST", "/api/gaming/servers/4/isle/commands")) {
            keys.append(r.header("idempotency-key"));
        }
        QCOMPARE(keys,
                 (QList<QByteArray>{"1767225600123000-288020358", "1767225600123001-288020358",
                                    "1767225600124000-288020358"}));
    }

    void isleCommandFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<int>>("failureStatus");
        // The rule behind this table: when the answer is JSON, the failure carries no status, not
        // even for 409 or 401. Only an answer that cannot be parsed, like the 502 below, reports
        // one.
        QTest::newRow("refused by the service") << 200 << "{'ok':false,'error':'Dino busy'}"
                                                << "Dino busy" << std::optional<int>();
        QTest::newRow("ok false without error") << 200 << "{'ok':false}"
                                                << "HTTP 200" << std::optional<int>();
        QTest::newRow("error status") << 409 << "{'error':'Already running'}"
                                      << "Already running" << std::optional<int>();
        // A 200 is not enough for success: the answer has to be an object.
        QTest::newRow("list answer") << 200 << "[1]"
                                     << "HTTP 200" << std::optional<int>();
        QTest::newRow("not JSON") << 502 << "raw:Bad Gateway"
                                  << "The Zendrel answered HTTP 502" << std::optional<int>(502);
        // Other calls sign in again on a 401 and repeat the request, as saveIdentityAnswers shows.
        // A command must not be sent a second time, so the refusal is reported at once.
        QTest::newRow("refused session, not retried") << 401 << "{'error':'Sign in'}"
                                                      << "Sign in" << std::optional<int>();
    }
    void isleCommandFailures() {
        QFETCH(int, status);
        QFETCH(QString, body);
        const QString path = QStringLiteral("/api/gaming/servers/4/isle/commands");
        if (body.startsWith("raw:")) {
            _service->on("POST", path, HttpAnswer::text(body.mid(4).toUtf8(), status));
        } else {
            _service->on("POST", path, answer(body, status));
        }
        const ApiFailure f =
            apiFailure(failureOf(_api->isleCommand(4, "grow", std::nullopt, std::nullopt)));
        QTEST(f.message, "message");
        QTEST(f.status, "failureStatus");
        // One request and one login for each row, which rules out a silent repeat whatever the
        // failure was.
        QCOMPARE(_service->requestsTo("POST", path).size(), 1);
        QCOMPARE(_service->logins(), 1);
    }

    void saveIdentityAnswers() {
        const QString path = QStringLiteral("/api/auth/community/profile");
        const QJsonObject platforms = js("{'steam':'bad'}").toObject();
        // A 422 that names the accounts at fault is a result and not a failure: the caller gets
        // the object and can show each message beside its account.
        _service->on("PUT", path, answer("{'errors':{'steam':'Not a Steam id'}}", 422));
        QCOMPARE(await(_api->saveIdentity(platforms)).value("errors").toObject().value("steam"),
                 QJsonValue("Not a Steam id"));

        _service->on("PUT", path, answer("{'error':'Bad request'}", 400));
        ApiFailure f = apiFailure(failureOf(_api->saveIdentity(platforms)));
        QCOMPARE(f.message, "Bad request");
        QCOMPARE(f.status, 400);

        // The status alone does not make it a result: a 422 whose body is no object fails, with
        // the bare status as its message.
        _service->on("PUT", path, answer("[1]", 422));
        f = apiFailure(failureOf(_api->saveIdentity(platforms)));
        QCOMPARE(f.message, "HTTP 422");
        QCOMPARE(f.status, 422);

        // A refusal that names no account is no save, whatever the status.
        _service->on("PUT", path, answer("{'ok':false,'error':'Slow down','errors':{}}", 422));
        f = apiFailure(failureOf(_api->saveIdentity(platforms)));
        QCOMPARE(f.message, "Slow down");
        QCOMPARE(f.status, 422);
        // The same refusal under a good status. Reading only the status would report these
        // accounts as saved.
        _service->on("PUT", path, answer("{'ok':false,'error':'Not now'}"));
        f = apiFailure(failureOf(_api->saveIdentity(platforms)));
        QCOMPARE(f.message, "Not now");

        _service->on("PUT", path, HttpAnswer::text("oops", 500));
        f = apiFailure(failureOf(_api->saveIdentity(platforms)));
        QCOMPARE(f.message, "The Zendrel answered HTTP 500");
        QCOMPARE(f.status, 500);

        // A refused session logs in again and sends the same request once more.
        _service->clearRequests();
        // The queued answer is used up by the first PUT, and the standing one set next serves the
        // repeat. Swapping the two methods would make the 401 permanent.
        _service->enqueue("PUT", path, answer("{'error':'expired'}", 401));
        _service->on("PUT", path, answer("{'platforms':{'steam':'ok'}}"));
        QCOMPARE(await(_api->saveIdentity(platforms)).value("platforms").toObject().value("steam"),
                 QJsonValue("ok"));
        const QList<HttpRecord> puts = _service->requestsTo("PUT", path);
        QCOMPARE(puts.size(), 2);
        // The repeat must carry the same accounts, and the line below checks that it goes with the
        // new session's cookie and not the refused one.
        QCOMPARE(puts.at(1).body, puts.at(0).body);
        QCOMPARE(puts.at(1).header("cookie"), _service->cookie());
        QCOMPARE(_service->logins(), 1);  // the new session, since the requests were cleared
        // The second session since init: the first was opened by the earlier calls in this test.
        QCOMPARE(_service->session(), QByteArray("session-2"));
    }

    void signUpAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        // The verification id handed to the call, as when a member comes back with a code from an
        // earlier answer.
        QTest::addColumn<QString>("sentId");  // "-" for none
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("verificationId");  // "-" for none: sign-up complete
        QTest::addColumn<QString>("email");
        QTest::newRow("done") << 200 << "{'ok':true}"
                              << "-" << false << ""
                              << "-"
                              << "ann@example.org";
        // An address in the answer takes the place of the one typed in, and 201 counts as success
        // just like 200.
        QTest::newRow("done, e-mail from the service")
            << 201 << "{'ok':true,'email':'ann@zendrel.net'}"
            << "-" << false << ""
            << "-"
            << "ann@zendrel.net";
        // A wanted code is no failure. The result carries the id to send back next time, turned
        // from the number 7 into text, and the error text serves as its message.
        QTest::newRow("code wanted")
            << 200 << "{'verify':true,'verification_id':7,'error':'Check mail'}"
            << "-" << false << "Check mail"
            << "7"
            << "ann@example.org";
        // The id is enough to ask for a code, even without verify. With no error text the default
        // sentence is used, status included.
        QTest::newRow("code wanted, default message")
            << 202 << "{'verification_id':'v-2'}"
            << "-" << false << "Sign-up failed (HTTP 202). Please try again."
            << "v-2"
            << "ann@example.org";
        // A 400 is not a failure either as long as verify is set. The answer brings no new id, so
        // the one already sent is kept and the member can try another code.
        QTest::newRow("wrong code keeps the sent id")
            << 400 << "{'verify':true,'error':'Wrong code'}"
            << "v-1" << false << "Wrong code"
            << "v-1"
            << "ann@example.org";
        // Fails in spite of the 200: neither the answer nor the call has an id, so there would be
        // nothing to send the code with.
        QTest::newRow("verify without any id") << 200 << "{'verify':true,'error':'Try later'}"
                                               << "-" << true << "Try later"
                                               << "-"
                                               << "";
        QTest::newRow("refused") << 400 << "{'error':'E-mail taken'}"
                                 << "-" << true << "E-mail taken"
                                 << "-"
                                 << "";
        QTest::newRow("refused without error")
            << 409 << "{}"
            << "-" << true << "Sign-up failed (HTTP 409). Please try again."
            << "-"
            << "";
        // Sign-up words this case itself; the calls made through the client say "The Zendrel
        // answered HTTP 502" for such a body.
        QTest::newRow("not JSON") << 502 << "raw:Bad Gateway"
                                  << "-" << true << "Sign-up failed (HTTP 502). Please try again."
                                  << "-"
                                  << "";
        // A list holding true is no object and so must not pass for an ok.
        QTest::newRow("not an object")
            << 200 << "[true]"
            << "-" << true << "Sign-up failed (HTTP 200). Please try again."
            << "-"
            << "";
    }
    void signUpAnswers() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, sentId);
        QFETCH(bool, fails);
        QFETCH(QString, message);
        const QString path = QStringLiteral("/api/auth/signup");
        if (body.startsWith("raw:")) {
            _service->on("POST", path, HttpAnswer::text(body.mid(4).toUtf8(), status));
        } else {
            _service->on("POST", path, answer(body, status));
        }
        auto task = ZendrelApi::signUp(*_http, *_clock, _service->base(), std::nullopt,
                                       " Ann@Example.org", "Ann", "", "secret",
                                       sentId == "-" ? std::nullopt : std::optional(sentId));
        if (fails) {
            const ApiFailure f = apiFailure(failureOf(std::move(task)));
            QCOMPARE(f.message, message);
            QCOMPARE(f.status, status);
            return;
        }
        const SignupResult r = await(task);
        QFETCH(QString, verificationId);
        QCOMPARE(r.verificationId.value_or("-"), verificationId);
        // Complete has to mean exactly that no code is wanted, so the two can never disagree.
        QCOMPARE(r.complete(), verificationId == "-");
        QCOMPARE(r.message, message);
        QTEST(r.email, "email");
    }

    // The password goes to the sign-up address only.
    void signUpFollowsNoRedirect() {
        // A 307 asks for the same method and body at the new address, so following it would send
        // the password there. The body says ok, and the second address is scripted to succeed as
        // well, so only the count of requests at the end shows whether the redirect was followed.
        _service->on(
            "POST", "/api/auth/signup",
            HttpAnswer::json(QJsonObject{{"ok", true}}, 307).with("Location", "/elsewhere"));
        _service->on("POST", "/elsewhere", answer("{'ok':true}"));
        const auto r = await(ZendrelApi::signUp(*_http, *_clock, _service->base(), std::nullopt,
                                                "a@b.c", "A", "", "secret", std::nullopt));
        QVERIFY(r.complete());
        QCOMPARE(_service->requestsTo("POST", "/elsewhere").size(), 0);
    }

    void signupInfoNeverFails_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("inviteRequired");
        // Whatever goes wrong, the call answers with sign-up closed and no invite wanted, so the
        // caller needs no error path.
        QTest::newRow("open with invites")
            << 200 << "{'enabled':true,'invite_required':true}" << true << true;
        // Only the JSON value true counts; the text 'yes' leaves the invite flag false.
        QTest::newRow("open") << 200 << "{'enabled':true,'invite_required':'yes'}" << true << false;
        // The body alone would open sign-up, but no status other than 200 is accepted, not even
        // another success code.
        QTest::newRow("created is not 200") << 201 << "{'enabled':true}" << false << false;
        QTest::newRow("error") << 500 << "{'enabled':true}" << false << false;
        QTest::newRow("list") << 200 << "[{'enabled':true}]" << false << false;
        QTest::newRow("not JSON") << 200 << "raw:<html>" << false << false;
    }
    void signupInfoNeverFails() {
        QFETCH(int, status);
        QFETCH(QString, body);
        const QString path = QStringLiteral("/api/auth/signup/platforms");
        if (body.startsWith("raw:")) {
            _service->on("GET", path, HttpAnswer::text(body.mid(4).toUtf8(), status));
        } else {
            _service->on("GET", path, answer(body, status));
        }
        const SignupInfo info = await(ZendrelApi::signupInfo(*_http, *_clock, _service->base()));
        QTEST(info.enabled, "enabled");
        QTEST(info.inviteRequired, "inviteRequired");
    }

    void signupInfoWithoutService() {
        // Copied first, because the next line destroys the service. With nothing listening at that
        // address the connection itself fails, and the answer must still be the default one.
        const QString base = _service->base();
        _service.reset();
        QCOMPARE(await(ZendrelApi::signupInfo(*_http, *_clock, base)), SignupInfo{});
    }

    void deleteBugReportAnswers() {
        const QString path = QStringLiteral("/api/app/bug-report/BR-1");
        // Makes a new task on each use, since a task stands for one run of the call and the answer
        // changes between the steps.
        const auto del = [this] {
            return ZendrelApi::deleteBugReport(*_http, *_clock, _service->base(), "BR-1");
        };
        _service->on("DELETE", path, answer("{'ok':true,'deleted':true}"));
        QVERIFY(await(del()));
        // The call succeeded but the report was not deleted: deleted has to be the JSON value
        // true, and 1 reads as false.
        _service->on("DELETE", path, answer("{'ok':true,'deleted':1}"));
        QVERIFY(!await(del()));

        _service->on("DELETE", path, answer("{'error':'Not yours'}", 403));
        ApiFailure f = apiFailure(failureOf(del()));
        QCOMPARE(f.message, "Not yours");
        // This call leaves the status out even for a 403, unlike saveIdentity and the voice room
        // calls.
        QCOMPARE(f.status, std::nullopt);
        // A missing ok is a refusal even though the answer says deleted, and with no error text
        // the message falls back to the status.
        _service->on("DELETE", path, answer("{'deleted':true}"));
        f = apiFailure(failureOf(del()));
        QCOMPARE(f.message, "HTTP 200");

        _service->on("DELETE", path, HttpAnswer::text("gone", 404));
        // A body that is no JSON raises FormatError and not a ZendrelApiException, which is why
        // the exception type is checked here and not message and status.
        QVERIFY_THROWS_EXCEPTION(FormatError, await(del()));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAccountOps)

}  // namespace test_account_ops

#include "test_account_ops.moc"
