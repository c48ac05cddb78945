// Channel administration: the layout of text channels in the account service,
// topics of the server's stream on the chat server, voice rooms of the voice service.
#include "state/app_state.h"

#include "data/app_log.h"
#include "data/text_util.h"

#include <QPointer>

namespace zendrel {

namespace {

const QString noCategory = QStringLiteral("That category no longer exists.");
const QString noLettersOrDigits = QStringLiteral("Use some letters or numbers in the name.");
constexpr qsizetype roomIdLength = 60;

const QString opKey = QStringLiteral("op");
const QString idKey = QStringLiteral("id");
const QString nameKey = QStringLiteral("name");
const QString topicKey = QStringLiteral("topic");
const QString categoryIdKey = QStringLiteral("category_id");
const QString kindKey = QStringLiteral("kind");
const QString beforeKey = QStringLiteral("before");

bool sameText(const QString& a, const QString& b) {
    return lower(a) == lower(b);
}

QJsonValue idOrNull(const std::optional<qint64>& id) {
    return id ? QJsonValue(*id) : QJsonValue(QJsonValue::Null);
}

const ChannelLayout* storedLayout(const AppState& state, const QString& slug) {
    const auto it = state.layouts.constFind(slug);
    if (it == state.layouts.constEnd() || !it->has_value()) return nullptr;
    return &**it;
}

// An empty layout counts as none: the channel list then shows the built-in default.
bool hasLayout(const AppState& state, const ServerDef& server) {
    const ChannelLayout* layout = storedLayout(state, server.slug);
    return layout && (!layout->categories.isEmpty() || !layout->channels.isEmpty());
}

// Where a move puts an item, by the names the member sees: the item to
// precede (none = the end) and, for a text channel, the category it is in.
struct MovePlan {
    std::optional<QString> before;
    std::optional<QString> category;  // none: the channels outside any category
};

// Up goes before the one just above; down goes before the one two below, or
// to the end. None when the item is absent or already at that end.
std::optional<MovePlan> planAmong(const QStringList& names, const QString& name, bool up) {
    qsizetype at = -1;
    for (qsizetype i = 0; i < names.size() && at < 0; ++i) {
        if (sameText(names[i], name)) at = i;
    }
    if (at < 0 || (up && at == 0) || (!up && at == names.size() - 1)) return std::nullopt;
    MovePlan plan;
    if (up) {
        plan.before = names[at - 1];
    } else if (at + 2 < names.size()) {
        plan.before = names[at + 2];
    }
    return plan;
}

std::optional<MovePlan> planCategoryMove(const ChannelView& view, const QString& name, bool up) {
    QStringList names;
    for (const ViewCategory& category : view.categories) names.append(category.name);
    return planAmong(names, name, up);
}

std::optional<MovePlan> planChannelMove(const ChannelView& view, const QString& topic, bool up) {
    const QList<ViewChannel>* siblings = &view.channels;
    std::optional<QString> category;
    for (const ViewCategory& c : view.categories) {
        bool holds = false;
        for (const ViewChannel& channel : c.channels)
            holds = holds || sameText(channel.topic, topic);
        if (holds) {
            siblings = &c.channels;
            category = c.name;
            break;
        }
    }
    QStringList names;
    for (const ViewChannel& channel : *siblings) names.append(channel.topic);
    std::optional<MovePlan> plan = planAmong(names, topic, up);
    if (plan) plan->category = category;
    return plan;
}

// The voice service's room id for a typed name: lower case, every run of other
// characters one dash, no dash at either end, at most 60 characters.
QString roomIdFor(const QString& name) {
    const QString low = lower(name);
    QString id;
    id.reserve(low.size());
    bool inRun = false;
    for (const QChar c : low) {
        const char16_t u = c.unicode();
        const bool kept =
            (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
        if (kept) {
            id.append(c);
            inRun = false;
        } else if (!inRun) {
            id.append(u'-');
            inRun = true;
        }
    }
    const auto trimDashes = [](QString& text) {
        qsizetype start = 0;
        while (start < text.size() && text[start] == u'-') ++start;
        qsizetype end = text.size();
        while (end > start && text[end - 1] == u'-') --end;
        text = text.mid(start, end - start);
    };
    trimDashes(id);
    if (id.size() > roomIdLength) {
        id.truncate(roomIdLength);
        trimDashes(id);
    }
    return id;
}

QJsonObject layoutEdit(const QString& op) {
    return QJsonObject{{opKey, op}};
}

}  // namespace

// ---- Lookups ----------------------------------------------------------------------------

std::optional<qint64> AppState::categoryIdFor(const ServerDef& server, const QString& name) const {
    if (name.isEmpty()) return std::nullopt;
    const ChannelLayout* layout = storedLayout(*this, server.slug);
    if (!layout) return std::nullopt;
    for (const ChannelCategory& category : layout->categories) {
        if (sameText(category.name, name)) return category.id;
    }
    return std::nullopt;
}

std::optional<qint64> AppState::channelIdFor(const ServerDef& server, const QString& topic) const {
    const ChannelLayout* layout = storedLayout(*this, server.slug);
    if (!layout) return std::nullopt;
    for (const TextChannel& channel : layout->channels) {
        if (sameText(channel.topic, topic)) return channel.id;
    }
    return std::nullopt;
}

// ---- Layout edits ------------------------------------------------------------------------
// After every wait: a state that is gone, or a generation that changed (a
// sign-out), ends the operation without touching anything.

QCoro::Task<std::optional<QString>> AppState::editLayout(ServerDef server, QJsonObject change) {
    const Guard guard(*this);
    const QString op = _str(change.value(opKey));
    const QString slug = server.slug;
    ChannelLayout answered;
    std::exception_ptr failure;
    try {
        answered = co_await backend.editLayout(slug, change);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return friendlyError(failure);
    if (!guard.current()) co_return std::nullopt;

    // The right to manage comes with the connection's own read of the layout.
    if (const ChannelLayout* before = storedLayout(*this, slug)) {
        answered.canManage = before->canManage;
    }
    layouts.insert(slug, answered);
    logInfo(QStringLiteral("channels"), op + QStringLiteral(" on ") + slug);
    notify(aspect::channels);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AppState::ensureLayout(ServerDef server) {
    if (hasLayout(*this, server)) co_return std::nullopt;
    const Guard guard(*this);

    for (const QString& name : server.channels) {
        QJsonObject edit = layoutEdit(QStringLiteral("createChannel"));
        edit.insert(topicKey, name);
        edit.insert(categoryIdKey, QJsonValue(QJsonValue::Null));
        const std::optional<QString> error = co_await editLayout(server, edit);
        if (error) co_return error;
        if (!guard.current()) co_return std::nullopt;
    }
    for (const ChannelGroupDef& group : server.groups) {
        QJsonObject made = layoutEdit(QStringLiteral("createCategory"));
        made.insert(nameKey, group.name);
        const std::optional<QString> error = co_await editLayout(server, made);
        if (error) co_return error;
        if (!guard.current()) co_return std::nullopt;
        const std::optional<qint64> categoryId = categoryIdFor(server, group.name);
        for (const QString& name : group.channels) {
            QJsonObject edit = layoutEdit(QStringLiteral("createChannel"));
            edit.insert(topicKey, name);
            edit.insert(categoryIdKey, idOrNull(categoryId));
            const std::optional<QString> failed = co_await editLayout(server, edit);
            if (failed) co_return failed;
            if (!guard.current()) co_return std::nullopt;
        }
    }
    co_return std::nullopt;
}

// ---- Categories ----------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> AppState::createCategory(ServerDef server, QString name) {
    const Guard guard(*this);
    if (std::optional<QString> error = co_await ensureLayout(server)) co_return error;
    if (!guard.current()) co_return std::nullopt;
    QJsonObject edit = layoutEdit(QStringLiteral("createCategory"));
    edit.insert(nameKey, name);
    co_return co_await editLayout(server, edit);
}

QCoro::Task<std::optional<QString>> AppState::renameCategory(ServerDef server, QString oldName,
                                                             QString newName) {
    const Guard guard(*this);
    if (std::optional<QString> error = co_await ensureLayout(server)) co_return error;
    if (!guard.current()) co_return std::nullopt;
    const std::optional<qint64> id = categoryIdFor(server, oldName);
    if (!id) co_return noCategory;
    QJsonObject edit = layoutEdit(QStringLiteral("renameCategory"));
    edit.insert(idKey, *id);
    edit.insert(nameKey, newName);
    co_return co_await editLayout(server, edit);
}

QCoro::Task<std::optional<QString>> AppState::deleteCategory(ServerDef server, QString name) {
    const Guard guard(*this);
    if (std::optional<QString> error = co_await ensureLayout(server)) co_return error;
    if (!guard.current()) co_return std::nullopt;
    const std::optional<qint64> id = categoryIdFor(server, name);
    if (!id) co_return noCategory;
    QJsonObject edit = layoutEdit(QStringLiteral("deleteCategory"));
    edit.insert(idKey, *id);
    co_return co_await editLayout(server, edit);
}

QCoro::Task<std::optional<QString>> AppState::moveCategory(ServerDef server, QString name,
                                                           bool up) {
    // Planned on the list the member sees, so a move that goes nowhere writes
    // nothing, not even the built-in default.
    const std::optional<MovePlan> plan = planCategoryMove(viewOf(server), name, up);
    if (!plan) co_return std::nullopt;
    const Guard guard(*this);
    if (std::optional<QString> error = co_await ensureLayout(server)) co_return error;
    if (!guard.current()) co_return std::nullopt;

    const std::optional<qint64> id = categoryIdFor(server, name);
    if (!id) co_return noCategory;
    // A category of voice rooms alone has no layout id: the end, then.
    const std::optional<qint64> before =
        plan->before ? categoryIdFor(server, *plan->before) : std::nullopt;
    QJsonObject edit = layoutEdit(QStringLiteral("move"));
    edit.insert(kindKey, QStringLiteral("category"));
    edit.insert(idKey, *id);
    edit.insert(beforeKey, idOrNull(before));
    co_return co_await editLayout(server, edit);
}

// ---- Text channels ---------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> AppState::createTextChannel(ServerDef server, QString topic,
                                                                QString category) {
    const Guard guard(*this);
    if (std::optional<QString> error = co_await ensureLayout(server)) co_return error;
    if (!guard.current()) co_return std::nullopt;
    QJsonObject edit = layoutEdit(QStringLiteral("createChannel"));
    edit.insert(topicKey, topic);
    edit.insert(categoryIdKey, idOrNull(categoryIdFor(server, category)));
    co_return co_await editLayout(server, edit);
}

QCoro::Task<std::optional<QString>> AppState::moveChannel(ServerDef server, QString topic,
                                                          bool up) {
    const std::optional<MovePlan> plan = planChannelMove(viewOf(server), topic, up);
    if (!plan) co_return std::nullopt;
    const Guard guard(*this);
    if (std::optional<QString> error = co_await ensureLayout(server)) co_return error;
    if (!guard.current()) co_return std::nullopt;

    const std::optional<qint64> categoryId =
        plan->category ? categoryIdFor(server, *plan->category) : std::nullopt;
    std::optional<qint64> id = channelIdFor(server, topic);
    if (!id) {
        // A topic the layout does not list yet joins it where it shows.
        QJsonObject added = layoutEdit(QStringLiteral("createChannel"));
        added.insert(topicKey, topic);
        added.insert(categoryIdKey, idOrNull(categoryId));
        if (std::optional<QString> error = co_await editLayout(server, added)) co_return error;
        if (!guard.current()) co_return std::nullopt;
        id = channelIdFor(server, topic);
        if (!id) co_return std::nullopt;
    }
    const std::optional<qint64> before =
        plan->before ? channelIdFor(server, *plan->before) : std::nullopt;
    QJsonObject edit = layoutEdit(QStringLiteral("move"));
    edit.insert(kindKey, QStringLiteral("channel"));
    edit.insert(idKey, *id);
    edit.insert(categoryIdKey, idOrNull(categoryId));
    edit.insert(beforeKey, idOrNull(before));
    co_return co_await editLayout(server, edit);
}

QCoro::Task<std::optional<QString>> AppState::editTextChannel(ServerDef server, QString oldTopic,
                                                              QString newTopic, QString category) {
    const Guard guard(*this);
    if (std::optional<QString> error = co_await ensureLayout(server)) co_return error;
    if (!guard.current()) co_return std::nullopt;

    const std::optional<qint64> streamId = streamIdOf(server);
    const bool renamed = newTopic != oldTopic && streamId;
    if (renamed) {
        std::exception_ptr failure;
        try {
            co_await backend.renameTopic(*streamId, oldTopic, newTopic);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            co_return QStringLiteral("Zulip wouldn't rename it: ") + friendlyError(failure);
        if (!guard.current()) co_return std::nullopt;
    }

    const std::optional<qint64> categoryId = categoryIdFor(server, category);
    QJsonObject edit;
    if (const std::optional<qint64> id = channelIdFor(server, oldTopic)) {
        edit = layoutEdit(QStringLiteral("editChannel"));
        edit.insert(idKey, *id);
    } else {
        edit = layoutEdit(QStringLiteral("createChannel"));
    }
    edit.insert(topicKey, newTopic);
    edit.insert(categoryIdKey, idOrNull(categoryId));
    if (std::optional<QString> error = co_await editLayout(server, edit)) co_return error;
    if (!guard.current()) co_return std::nullopt;

    std::optional<ChannelNarrow> reopen;
    std::optional<std::pair<ChannelNarrow, ChannelNarrow>> moved;
    if (renamed) {
        QStringList& known = topics[*streamId];
        known.removeIf(
            [&](const QString& t) { return sameText(t, oldTopic) || sameText(t, newTopic); });
        known.prepend(newTopic);

        const ChannelNarrow was{*streamId, server.stream, oldTopic};
        const ChannelNarrow now{*streamId, server.stream, newTopic};
        const QString oldKey = was.key();
        const QString newKey = now.key();
        if (snapshot && oldKey != newKey) {
            if (const std::optional<IdSet> ids = _takeUnread(oldKey)) {
                for (qint64 id : *ids) _countUnread(newKey, id);
            }
            const TopicVisibility visibility = snapshot->visibilityOf(oldKey);
            if (visibility != TopicVisibility::inherit) {
                snapshot->setVisibility(oldKey, TopicVisibility::inherit);
                snapshot->setVisibility(newKey, visibility);
            }
        }
        messages.remove(oldKey);
        if (oldKey != newKey) {
            // What the member is writing there goes with the channel.
            _moveWriting(was, now);
            moved = std::pair{was, now};
        }
        if (narrow && narrow->key() == oldKey) reopen = now;
    }
    notify(aspect::channels | aspect::messages | aspect::unread | aspect::navigation);
    // After the notification of the rename: the opening's own names less.
    if (reopen) openNarrow(*reopen);
    if (moved) Q_EMIT conversationMoved(moved->first, moved->second);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AppState::deleteTextChannel(ServerDef server, QString topic) {
    const Guard guard(*this);
    if (std::optional<QString> error = co_await ensureLayout(server)) co_return error;
    if (!guard.current()) co_return std::nullopt;

    const std::optional<qint64> streamId = streamIdOf(server);
    if (streamId) {
        std::exception_ptr failure;
        try {
            co_await backend.deleteTopic(*streamId, topic);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_return QStringLiteral("Zulip wouldn't delete its messages: ") +
                friendlyError(failure);
        }
        if (!guard.current()) co_return std::nullopt;
    }

    if (const std::optional<qint64> id = channelIdFor(server, topic)) {
        QJsonObject edit = layoutEdit(QStringLiteral("deleteChannel"));
        edit.insert(idKey, *id);
        if (std::optional<QString> error = co_await editLayout(server, edit)) co_return error;
        if (!guard.current()) co_return std::nullopt;
    }

    if (streamId) {
        const auto known = topics.find(*streamId);
        if (known != topics.end()) {
            known->removeIf([&](const QString& t) { return sameText(t, topic); });
        }
        const QString key = ChannelNarrow{*streamId, server.stream, topic}.key();
        if (snapshot) {
            // The messages are gone, and with them their mentions.
            if (const std::optional<IdSet> ids = _takeUnread(key)) {
                for (qint64 id : *ids) snapshot->mentions.remove(id);
            }
        }
        messages.remove(key);
        if (narrow && narrow->key() == key) _closeOpen();
    }
    notify(aspect::channels | aspect::messages | aspect::unread | aspect::navigation);
    co_return std::nullopt;
}

// ---- Voice channels ----------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> AppState::createVoiceChannel(ServerDef server, QString name,
                                                                 QString category) {
    const QString id = roomIdFor(name);
    if (id.isEmpty()) co_return noLettersOrDigits;
    QPointer<AppState> self(this);
    const QString slug = server.slug;
    const std::optional<QString> inCategory =
        category.isEmpty() ? std::nullopt : std::optional<QString>(category);
    std::exception_ptr failure;
    try {
        co_await backend.createVoiceRoom(id, name, slug, inCategory);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return friendlyError(failure);
    if (!self) co_return std::nullopt;
    co_await loadVoiceRooms();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AppState::editVoiceChannel(VoiceRoom room, QString title,
                                                               QString category, qint64 userLimit) {
    QPointer<AppState> self(this);
    const QString id = room.room;
    QJsonObject changes;
    changes.insert(QStringLiteral("title"), title);
    changes.insert(QStringLiteral("category"),
                   category.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(category));
    changes.insert(QStringLiteral("user_limit"), userLimit);
    std::exception_ptr failure;
    try {
        co_await backend.editVoiceRoom(id, changes);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return friendlyError(failure);
    if (!self) co_return std::nullopt;
    co_await loadVoiceRooms();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AppState::deleteVoiceChannel(VoiceRoom room) {
    QPointer<AppState> self(this);
    const QString id = room.room;
    std::exception_ptr failure;
    try {
        co_await backend.deleteVoiceRoom(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return friendlyError(failure);
    if (!self) co_return std::nullopt;
    if (call && call->room == id) {
        co_await leaveVoice();
        if (!self) co_return std::nullopt;
    }
    co_await loadVoiceRooms();
    co_return std::nullopt;
}

}  // namespace zendrel
