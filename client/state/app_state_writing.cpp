// What the member writes that outlives the screens showing it: upload runs,
// whose links land in their conversation's draft however the member moved
// on meanwhile; sends and saves on their way; mentions asked for, waiting for
// their conversation's composer. Each is kept by the conversation's key and
// follows a move or a rename of it (_moveWriting).
#include "state/app_state.h"

#include "api/zulip.h"

#include <QIODevice>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <utility>

namespace zendrel {

// ---- Sends and saves on their way ------------------------------------------------------

AppState::_WritingUnderWay::_WritingUnderWay(AppState& state, const QString& key)
    : _state(&state), _id(++state._writingIds) {
    state._writingUnderWay.insert(_id, key);
}

AppState::_WritingUnderWay::~_WritingUnderWay() {
    end();
}

QString AppState::_WritingUnderWay::end() {
    if (!_state) return {};
    QString key = _state->_writingUnderWay.take(_id);
    _state = nullptr;
    return key;
}

bool AppState::sendingIn(const Narrow& where) const {
    const QString k = where.key();
    return std::any_of(_writingUnderWay.cbegin(), _writingUnderWay.cend(),
                       [&](const QString& key) { return key == k; });
}

// ---- Uploads ---------------------------------------------------------------------------

QString AppState::withLink(const QString& text, const QString& link) {
    if (text.isEmpty() || text.endsWith(QLatin1Char('\n'))) return text + link + u'\n';
    return text + u'\n' + link + u'\n';
}

bool AppState::uploadingIn(const Narrow& where) const {
    return uploads.contains(where.key());
}

AppState::Upload* AppState::_uploadRun(quint64 run, QString* key) {
    for (auto it = uploads.begin(); it != uploads.end(); ++it) {
        for (Upload& u : *it) {
            if (u.run != run) continue;
            if (key) *key = it.key();
            return &u;
        }
    }
    return nullptr;
}

QCoro::Task<> AppState::upload(Narrow where,
                               std::function<QCoro::Task<QList<FileToUpload>>()> produce) {
    // A renewed connection goes on with it; a sign-out stops it.
    const Guard guard(*this);
    const quint64 run = ++_uploadRuns;
    const QString k = where.key();
    uploads[k].append(Upload{run, {}, {}, false});
    uploadErrors.remove(k);
    notify(aspect::composer);

    std::optional<QString> failure;
    try {
        const QList<FileToUpload> files = co_await produce();
        for (const FileToUpload& file : files) {
            if (!guard.sameAccount()) co_return;
            Upload* entry = _uploadRun(run);
            if (!entry || entry->cancelled) break;
            std::unique_ptr<QIODevice> content = file.open();
            const QPointer<UploadProgress> progress = new UploadProgress(this);
            entry->name = file.name;
            entry->progress = progress;
            notify(aspect::composer);
            // However the file ends, its progress goes with it.
            const std::shared_ptr<void> done(nullptr, [progress](void*) {
                if (progress) progress->deleteLater();
            });
            const QString link = co_await uploadFile(file.name, std::move(content), progress);
            if (!guard.sameAccount()) co_return;
            // Into the draft of the conversation as it is called now, even
            // while an edit of another message is under way there.
            QString at;
            if (!_uploadRun(run, &at)) co_return;
            QString& draft = drafts[at];
            draft = withLink(draft, link);
            notify(aspect::composer);
        }
    } catch (const UploadCancelled&) {
        // Stopped by the member: nothing to tell.
    } catch (...) {
        failure = friendlyError(std::current_exception());
    }
    if (!guard.sameAccount()) co_return;
    QString at;
    if (!_uploadRun(run, &at)) co_return;
    QList<Upload>& runs = uploads[at];
    runs.removeIf([run](const Upload& u) { return u.run == run; });
    if (runs.isEmpty()) uploads.remove(at);
    if (failure) uploadErrors.insert(at, *failure);
    notify(aspect::composer);
    if (failure) Q_EMIT writingFailed(_narrowOfKey(at, where), WritingFailure::upload, *failure);
}

void AppState::cancelUploads(const Narrow& where) {
    const auto it = uploads.find(where.key());
    if (it == uploads.end()) return;
    // Marked first: a run reading its files stops before it sends any.
    QList<QPointer<UploadProgress>> going;
    for (Upload& u : *it) {
        u.cancelled = true;
        going.append(u.progress);
    }
    notify(aspect::composer);
    for (const QPointer<UploadProgress>& p : going) {
        if (p) p->cancel();
    }
}

std::optional<QString> AppState::takeUploadError(const Narrow& where) {
    const auto it = uploadErrors.find(where.key());
    if (it == uploadErrors.end()) return std::nullopt;
    QString error = *it;
    uploadErrors.erase(it);
    notify(aspect::composer);
    return error;
}

std::optional<QString> AppState::takeSendError(const Narrow& where) {
    const auto it = sendErrors.find(where.key());
    if (it == sendErrors.end()) return std::nullopt;
    QString error = *it;
    sendErrors.erase(it);
    notify(aspect::composer);
    return error;
}

void AppState::_stopUploads() {
    for (const QList<Upload>& runs : std::as_const(uploads)) {
        for (const Upload& u : runs) {
            if (u.progress) u.progress->cancel();
        }
    }
    uploads.clear();
    uploadErrors.clear();
    sendErrors.clear();
    _sentMessages.clear();
    _savesUnderWay.clear();
    _refusedSends.clear();
}

Narrow AppState::_narrowOfKey(const QString& key, const Narrow& fallback) const {
    if (key == fallback.key()) return fallback;
    if (key.startsWith(u"d:")) {
        QList<qint64> ids;
        for (const QStringView id : QStringView(key).mid(2).split(u',', Qt::SkipEmptyParts))
            ids.append(id.toLongLong());
        return DmNarrow(ids);
    }
    // "s:<stream id>:<topic lower-cased>": the topic as written where it is known.
    const qsizetype colon = key.indexOf(u':', 2);
    const qint64 stream = QStringView(key).mid(2, colon - 2).toLongLong();
    QString topic = key.mid(colon + 1);
    for (const QString& known : topics.value(stream)) {
        if (channelKey(stream, known.toUtf8()) == key) topic = known;
    }
    if (const auto cached = messages.constFind(key);
        cached != messages.cend() && !cached->isEmpty())
        topic = cached->last().topic;
    return ChannelNarrow{stream, streamNames().value(stream), topic};
}

// ---- Mentions --------------------------------------------------------------------------

void AppState::mention(qint64 userId) {
    if (!narrow) return;
    pendingMentions[narrow->key()] +=
        QStringLiteral("@**") + nameOf(userId) + QStringLiteral("** ");
    notify(aspect::composer);
}

std::optional<QString> AppState::takeMention(const Narrow& where) {
    const auto it = pendingMentions.find(where.key());
    if (it == pendingMentions.end()) return std::nullopt;
    QString mention = *it;
    pendingMentions.erase(it);
    notify(aspect::composer);
    return mention;
}

}  // namespace zendrel
