/*
 * Drives a signed-in application state against an in-memory layout store that is edited over real
 * HTTP requests. An edit made by the state reaches the account double, whose fallback handler
 * picks the change from the method and path, applies it and answers with the layout as JSON. The
 * double also records the requests, and the fixture turns that record into values a test can
 * compare and print. The store and the state hold separate copies of a layout, so a test fills the
 * store first and then loads it into the state before acting.
 */
#pragma once

// An application state signed in to a loopback chat server and a loopback
// account service, on a virtual clock. The account service keeps a channel
// layout per server and answers each layout edit with the whole new layout,
// as the real service does. Tests set the chat snapshot directly.

#include "api/backend.h"
#include "data/app_log.h"
#include "state/app_state.h"
#include "support/account_service_double.h"
#include "support/await.h"
#include "support/chat_server_double.h"
#include "support/memory_store.h"
#include "support/virtual_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

namespace zendrel::test {

inline constexpr qint64 networkStream = 10;  // zendrel-gaming-network
inline constexpr qint64 makersStream = 20;   // brisko-industries

// One request to the account service, as sent.
struct Sent {
    QByteArray method;
    QString path;
    // Null when the request had no body.
    QJsonValue body;

    friend bool operator==(const Sent&, const Sent&) = default;
};

// Only an object body is printed; with a null or array body the text ends in the space after the
// path.
inline QString describe(const Sent& s) {
    QString body;
    if (s.body.isObject()) {
        body = QString::fromUtf8(QJsonDocument(s.body.toObject()).toJson(QJsonDocument::Compact));
    }
    return QString::fromLatin1(s.method) + u' ' + s.path + u' ' + body;
}

// The layouts the account service keeps, one per server slug, changed by the
// edit requests under "/api/app/servers/<slug>/".
class LayoutService {
public:
    struct Category {
        qint64 id = 0;
        QString name;
    };
    struct Channel {
        qint64 id = 0;
        QString topic;
        std::optional<qint64> categoryId;
    };
    struct Layout {
        // The list order is the only record of position; json() numbers the entries from it.
        QList<Category> categories;  // in position order
        // One list across all categories, so a channel's position counts through the whole server
        // and not within its category.
        QList<Channel> channels;
    };

    QHash<QString, Layout> layouts;
    bool canManage = false;  // what every answer says
    // The edit with this number (1 = the first edit received) fails with 400.
    int failEdit = 0;
    // Counts requests under the servers prefix, including those answered with 400 or 404. With
    // failEdit = 2 the first edit passes, the second is refused and the third passes again; 0
    // refuses none, as the count is raised before it is compared.
    int edits = 0;

    // The handler captures this, so the service must stay at its address for as long as the
    // account double can call it.
    explicit LayoutService(AccountServiceDouble& account) {
        account.fallback([this](const ExchangePtr& ex) { ex->respond(answer(ex->request())); });
    }

    // Creates an empty layout for a slug not seen before. Adding another slug may rehash the
    // table, so don't keep the reference across that.
    Layout& of(const QString& slug) { return layouts[slug]; }

    qint64 addCategory(const QString& slug, const QString& name) {
        of(slug).categories.append(Category{++_nextId, name});
        return _nextId;
    }
    qint64 addChannel(const QString& slug, const QString& topic,
                      std::optional<qint64> categoryId = std::nullopt) {
        of(slug).channels.append(Channel{++_nextId, topic, categoryId});
        return _nextId;
    }

    // Reads a copy with value(), so asking for an unknown slug gives empty lists and adds no
    // entry.
    QJsonObject json(const QString& slug) const {
        const Layout l = layouts.value(slug);
        QJsonArray categories;
        for (qsizetype i = 0; i < l.categories.size(); ++i) {
            categories.append(QJsonObject{
                {"id", l.categories[i].id}, {"name", l.categories[i].name}, {"position", i}});
        }
        QJsonArray channels;
        for (qsizetype i = 0; i < l.channels.size(); ++i) {
            const Channel& c = l.channels[i];
            channels.append(QJsonObject{
                {"id", c.id},
                {"topic", c.topic},
                {"category_id", c.categoryId ? QJsonValue(*c.categoryId) : QJsonValue()},
                {"position", i}});
        }
        return QJsonObject{{"ok", true},
                           {"categories", categories},
                           {"channels", channels},
                           {"can_manage", canManage}};
    }

    // As the client would read it.
    ChannelLayout read(const QString& slug) const { return ChannelLayout::fromJson(json(slug)); }

private:
    // Raised before use, so the first id is 101. Categories and channels of all servers share the
    // counter, so no two added items have the same id.
    qint64 _nextId = 100;

    HttpAnswer answer(const HttpRecord& r) {
        const QString prefix = QStringLiteral("/api/app/servers/");
        if (!r.path.startsWith(prefix)) return HttpAnswer::json(QJsonObject{{"error", "no"}}, 404);
        // "brisko-industries/text-channels/103" gives the slug, the kind and id 103. A part that
        // is absent reads as empty and its id as 0, which the counter never hands out. The split
        // comes before the decoding, so an encoded slash stays inside the slug.
        const QStringList parts = r.path.mid(prefix.size()).split(u'/');
        const QString slug = QUrl::fromPercentEncoding(parts.value(0).toUtf8());
        const QString what = parts.value(1);
        const qint64 id = parts.value(2).toLongLong();
        const QJsonObject body = r.json().toObject();
        // Checked before the layout is touched, so a refused edit changes nothing.
        if (++edits == failEdit) {
            return HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Layout is locked."}},
                                    400);
        }
        Layout& l = of(slug);
        const auto categoryAt = [&](qint64 cid) {
            for (qsizetype i = 0; i < l.categories.size(); ++i) {
                if (l.categories[i].id == cid) return i;
            }
            return qsizetype(-1);
        };
        const auto channelAt = [&](qint64 cid) {
            for (qsizetype i = 0; i < l.channels.size(); ++i) {
                if (l.channels[i].id == cid) return i;
            }
            return qsizetype(-1);
        };
        // JSON null, an absent key and any other non-number all mean "none".
        const auto optionalId = [](const QJsonValue& v) {
            return v.isDouble() ? std::optional<qint64>(v.toInteger()) : std::nullopt;
        };
        if (what == QLatin1String("categories") && r.method == "POST") {
            addCategory(slug, body.value("name").toString());
        } else if (what == QLatin1String("categories") && r.method == "PATCH") {
            if (categoryAt(id) < 0) return missing();
            l.categories[categoryAt(id)].name = body.value("name").toString();
        } else if (what == QLatin1String("categories") && r.method == "DELETE") {
            if (categoryAt(id) < 0) return missing();
            l.categories.removeAt(categoryAt(id));
        } else if (what == QLatin1String("text-channels") && r.method == "POST") {
            addChannel(slug, body.value("topic").toString(), optionalId(body.value("category_id")));
        } else if (what == QLatin1String("text-channels") && r.method == "PATCH") {
            const qsizetype at = channelAt(id);
            if (at < 0) return missing();
            // Only the keys present are changed: a body with just a topic keeps the category,
            // while a category_id of null takes the channel out of it.
            if (body.contains("topic")) l.channels[at].topic = body.value("topic").toString();
            if (body.contains("category_id")) {
                l.channels[at].categoryId = optionalId(body.value("category_id"));
            }
        } else if (what == QLatin1String("text-channels") && r.method == "DELETE") {
            if (channelAt(id) < 0) return missing();
            l.channels.removeAt(channelAt(id));
        } else if (what == QLatin1String("move") && r.method == "POST") {
            const qint64 moved = body.value("id").toInteger();
            const std::optional<qint64> before = optionalId(body.value("before"));
            if (body.value("kind").toString() == QLatin1String("category")) {
                const qsizetype at = categoryAt(moved);
                if (at < 0) return missing();
                const Category c = l.categories.takeAt(at);
                // Looked up after the item is taken out, so the index fits the shortened list.
                // Moving 101 before 103 in [101, 102, 103] leaves [102, 103], finds 103 at 1 and
                // gives [102, 101, 103]; the index from before the removal, 2, would put it last.
                // With no "before", or one that isn't found, the item goes to the end.
                const qsizetype to = before ? categoryAt(*before) : -1;
                l.categories.insert(to < 0 ? l.categories.size() : to, c);
            } else {
                const qsizetype at = channelAt(moved);
                if (at < 0) return missing();
                Channel c = l.channels.takeAt(at);
                // Unlike PATCH, a move always sets the category: leaving category_id out places
                // the channel in none.
                c.categoryId = optionalId(body.value("category_id"));
                const qsizetype to = before ? channelAt(*before) : -1;
                l.channels.insert(to < 0 ? l.channels.size() : to, c);
            }
        } else {
            return HttpAnswer::json(QJsonObject{{"error", "Not found"}}, 404);
        }
        return HttpAnswer::json(json(slug));
    }

    static HttpAnswer missing() {
        return HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "No such item."}}, 404);
    }
};

struct AdminFixture {
    TestClock clock;
    ChatServerDouble chat;
    AccountServiceDouble account;
    // Built from account, so it must be declared after it. Likewise state comes after backend, and
    // is destroyed before it.
    LayoutService service{account};
    std::unique_ptr<RealBackend> backend;
    std::unique_ptr<AppState> state;

    AdminFixture() {
        chat.useClock(&clock);
        chat.addAccount(QStringLiteral("ana@example.net"), QStringLiteral("pw"),
                        QStringLiteral("KEY1"));
        chat.on("POST", QStringLiteral("/messages/flags"), ChatServerDouble::success());
        // Filled before it is moved into the backend, with the same email and key the chat double
        // was given above.
        auto store = std::make_unique<MemoryStore>();
        store->values.insert(QStringLiteral("email"), QStringLiteral("ana@example.net"));
        store->values.insert(QStringLiteral("api_key"), QStringLiteral("KEY1"));
        backend = std::make_unique<RealBackend>(
            std::move(store), clock, BackendConfig{chat.base(), account.base(), account.base()});
        // Finished before the state is built, so the state starts on a backend already restored.
        await(backend->restore());
        state = std::make_unique<AppState>(*backend, nullptr, clock);
        // The snapshot and the ready phase are set by hand; no event queue is registered with the
        // chat double here.
        auto s = std::make_shared<Snapshot>();
        s->queueId = QStringLiteral("q1");
        s->me.userId = 1;
        s->streamIds.insert(QStringLiteral("zendrel-gaming-network"), networkStream);
        s->streamIds.insert(QStringLiteral("brisko-industries"), makersStream);
        state->snapshot = s;
        state->phase = Phase::ready;
        // Last, so that entries logged during the setup don't show up in a test.
        AppLog::instance().clear();
    }

    static const ServerDef& server(const QString& slug) {
        for (const ServerDef& s : servers) {
            if (s.slug == slug) return s;
        }
        // Ends the test program, so no value has to be returned for an unknown slug.
        qFatal("no such server");
    }

    // The state reads the service's current layout for the slug, as a connect would.
    void loadLayout(const QString& slug, bool canManage = true) {
        // Reads the store directly, so this adds nothing to sent() or to the edit count. The
        // canManage argument applies to this copy alone; answers to later edits carry
        // service.canManage, which is false until a test sets it.
        ChannelLayout l = service.read(slug);
        l.canManage = canManage;
        state->layouts.insert(slug, l);
    }

    // Every request to the account service but the session's login, in order.
    QList<Sent> sent() const {
        QList<Sent> out;
        for (const HttpRecord& r : account.requests()) {
            if (r.path == AccountServiceDouble::loginPath) continue;
            QString path = r.path;
            if (!r.query.isEmpty()) path += u'?' + r.query.toString(QUrl::FullyEncoded);
            out.append(Sent{r.method, path, r.body.isEmpty() ? QJsonValue() : r.json()});
        }
        return out;
    }
    // Empties the record but not service.edits, so failEdit still counts from the fixture's
    // construction.
    void clearSent() { account.clearRequests(); }
};

}  // namespace zendrel::test

namespace QTest {
// QTest frees the returned text with delete[], hence qstrdup.
template <>
inline char* toString(const zendrel::test::Sent& sent) {
    return qstrdup(zendrel::test::describe(sent).toUtf8().constData());
}
// Puts each request on its own line, so that a failed comparison of lists can be read entry by
// entry.
template <>
inline char* toString(const QList<zendrel::test::Sent>& list) {
    QStringList lines;
    for (const zendrel::test::Sent& s : list) lines << zendrel::test::describe(s);
    return qstrdup(("\n  " + lines.join(QStringLiteral("\n  "))).toUtf8().constData());
}
}  // namespace QTest
