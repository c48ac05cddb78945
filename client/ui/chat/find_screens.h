#pragma once

// Message search (the narrow layout's page, the wide header's field and the
// side panel) and the pinned messages of a conversation. Pins are the
// conversation's messages that carry the member's "starred" flag.
//
// Results and pins are at most 50 messages each, so their lists are plain
// columns of message tiles rather than lazily built ones.

#include "data/models.h"
#include "ui/common/titled_page.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace zendrel {

class AppState;

// A search or pins request: pending, then its messages (oldest first) or the
// friendly text of its failure. An answer that arrives after the request was
// deleted is dropped, which is how a newer search replaces an older one.
class MessageRequest : public QObject {
    Q_OBJECT

public:
    enum class Status { pending, failed, done };

    explicit MessageRequest(QCoro::Task<QList<Message>> task, QObject* parent = nullptr);

    Status status() const { return _status; }
    const QList<Message>& messages() const { return _messages; }
    const QString& error() const { return _error; }

Q_SIGNALS:
    void changed();

private:
    Status _status = Status::pending;
    QList<Message> _messages;
    QString _error;

    static QCoro::Task<> follow(QPointer<MessageRequest> self, QCoro::Task<QList<Message>> task);
};

// The caption of a result: "# topic" for a channel message, "Direct message" otherwise.
QString resultCaption(const Message& message);

// The answered messages of results, newest first, each under its caption; a
// tap on one calls onOpen with its conversation. A spinner while pending, the
// failure's text, or "No messages found.".
class SearchResults : public QWidget {
    Q_OBJECT

public:
    SearchResults(AppState& state, MessageRequest* results, std::function<void(Narrow)> onOpen,
                  QWidget* parent = nullptr);

    MessageRequest* results() const { return _results; }

private:
    AppState& _state;
    QPointer<MessageRequest> _results;
    std::function<void(Narrow)> _onOpen;
    QVBoxLayout* _box;
    QWidget* _shown = nullptr;

    void refresh();
};

// The narrow layout's search page (key "search-screen"): a query field, the
// scope switch (this conversation only, or everywhere) and the results.
class SearchScreen : public TitledPage {
    Q_OBJECT

public:
    // onOpen gets the conversation of the chosen result.
    SearchScreen(AppState& state, Narrow narrow, std::function<void(Narrow)> onOpen,
                 QWidget* parent = nullptr);

    bool onlyHere() const { return _onlyHere; }
    MessageRequest* results() const { return _results; }
    // Runs the search for the field's text; a blank query does nothing.
    void search();

private:
    AppState& _state;
    Narrow _narrow;
    std::function<void(Narrow)> _onOpen;
    QLineEdit* _field;
    QAbstractButton* _scope;
    QLabel* _scopeLabel;
    QVBoxLayout* _bodyBox;
    QWidget* _body;
    bool _onlyHere = true;
    QPointer<MessageRequest> _results;

    void setOnlyHere(bool on);
};

// The narrow layout's search page; answers the conversation of the chosen
// result, none when closed without one.
QCoro::Task<std::optional<Narrow>> openSearchScreen(QWidget* context, Narrow narrow);

// The wide header's search field (key "header-search"): submitting opens the
// side search within the header's conversation. It empties itself once the
// side search has closed.
class HeaderSearch : public QLineEdit {
    Q_OBJECT

public:
    explicit HeaderSearch(Narrow narrow, QWidget* parent = nullptr);

private:
    Narrow _narrow;
    QPointer<AppState> _state;

    void stateChanged();
};

// The side search beside the messages (key "search-panel"), 340 wide: it
// follows the state's side search and searches again whenever its query or
// scope changes.
class SearchPanel : public StateScreen {
    Q_OBJECT

public:
    SearchPanel(std::function<void(Narrow)> onOpen, QWidget* parent);

    // The query and scope of the last search started.
    const QString& signature() const { return _signature; }
    MessageRequest* results() const { return _results; }
    // The header's text.
    QString heading() const;

    // The signature of a search: the query, "|", then the scope's narrow key
    // or a marker no narrow key can equal.
    static QString signatureOf(const QString& query, const std::optional<Narrow>& within);

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& _state;
    std::function<void(Narrow)> _onOpen;
    QString _signature;
    QPointer<MessageRequest> _results;
    QLabel* _heading;
    QAbstractButton* _everywhere;
    QVBoxLayout* _box;
    QWidget* _list = nullptr;
};

// The pinned messages of a narrow, asked for once when it is made. In the
// popover the waiting, failure and empty states sit in 24 pixels of space;
// on the page they are centred.
class PinsList : public QWidget {
    Q_OBJECT

public:
    PinsList(AppState& state, Narrow narrow, bool popover, QWidget* parent = nullptr);

    MessageRequest* request() const { return _request; }

private:
    AppState& _state;
    bool _popover;
    MessageRequest* _request;
    QVBoxLayout* _box;
    QWidget* _shown = nullptr;

    void refresh();
};

// The narrow layout's page of pinned messages (key "pins-screen").
class PinsScreen : public TitledPage {
    Q_OBJECT

public:
    PinsScreen(AppState& state, Narrow narrow, QWidget* parent = nullptr);
};

// Shows the pins of narrow: a popover below context on wide layouts, the
// page otherwise. Completes when they are closed.
QCoro::Task<> showPins(QWidget* context, Narrow narrow);

}  // namespace zendrel
