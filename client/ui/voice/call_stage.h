#pragma once

// The stage of a running call: everyone in it as tiles with their avatars and,
// when someone shows a camera or a screen, those videos large with the people
// in a strip below. The stage rebuilds every 200 ms while shown, so speaking
// rings follow the call without change notifications; tiles are kept by key
// between rebuilds, so video views and avatars are not made anew each time.

#include "state/app_state.h"
#include "ui/kit/state_screen.h"
#include "ui/kit/theme.h"

#include <QHash>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QScrollArea;
class QSlider;

namespace zendrel {

class Avatar;
class Icon;
class Timer;

// How long a person stays ringed after the engine last reported them speaking.
constexpr qint64 speakingHoldMs = 450;
constexpr qint64 stageRepaintMs = 200;

// The largest tile of aspect a (width / height) that count tiles can take in
// W x H with gap g between them, its width held between min and max and never
// beyond W; both sides rounded down. Without tiles or space: min by min / a.
QSizeF _fitTiles(int count, qreal W, qreal H, qreal g, qreal min, qreal max, qreal a);

// The width of each of n person tiles in the strip under videos, in W with gap g
// and strip height b.
qreal _stripTileWidth(int n, qreal W, qreal g, qreal b);

// Whether a person counts as speaking at now (ms): reported by the engine now,
// or last reported less than the hold ago. A report is remembered in lastHeard.
bool _speakingNow(const CallPeer& peer, const QSet<QString>& speaking,
                  QHash<QString, qint64>& lastHeard, qint64 now);

// The people in the stage's order: the user first, then by lower-cased name.
QList<CallPeer> _stagePeople(const PeerMap& peers);

// One line of white text on a dark translucent pill, cut with an ellipsis.
class _TileLabel : public QWidget {
    Q_OBJECT

public:
    explicit _TileLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return _text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
    // Its own font: the application's style sheet would otherwise replace it on polish.
    QFont _font = faceFont(outfitFamilies, 11.5);
};

// One person of the call: avatar in a speaking ring, name and mute sign.
class _PersonTile : public QWidget {
    Q_OBJECT

public:
    _PersonTile(AppState& state, const CallPeer& peer, QWidget* parent);

    void present(const CallPeer& peer, const QString& label, bool speaking, bool serverMuted,
                 qreal width, qreal height);

    const CallPeer& peer() const { return _peer; }
    const QString& label() const { return _label->text(); }
    bool speaking() const { return _speaking; }
    bool serverMuted() const { return _serverMuted; }
    qreal avatarSize() const { return _avatarSize; }
    // The sign after the label: "block", "mic_off" or empty.
    QString sign() const;

    // The avatar's size for a tile w x h.
    static qreal avatarSizeFor(qreal w, qreal h);

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AppState& _state;
    CallPeer _peer;
    bool _speaking = false;
    bool _serverMuted = false;
    qreal _avatarSize = 0;
    QString _name;
    std::optional<QString> _url;
    Avatar* _avatar;
    _TileLabel* _label;
    Icon* _sign;

    void place();
};

// One video: the engine's view on black, rounded, with its label.
class _VideoTile : public QWidget {
    Q_OBJECT

public:
    _VideoTile(std::unique_ptr<QWidget> view, QWidget* parent);
    void setLabel(const QString& text) { _label->setText(text); }
    QWidget* view() const { return _view; }

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* _view;
    _TileLabel* _label;
};

class CallStage : public StateScreen {
    Q_OBJECT

public:
    explicit CallStage(bool compact, QWidget* parent);
    ~CallStage() override;

    bool compact() const { return _compact; }
    // kind + ":" + identity of the video in the spotlight, kept even when it ends.
    const std::optional<QString>& spotlight() const { return _spotlight; }

    qreal gap() const { return _compact ? 8 : 12; }
    qreal stripHeight() const { return _compact ? 76 : 96; }
    qreal maxPersonWidth() const { return _compact ? 300 : 380; }

    _PersonTile* personTile(const QString& identity) const { return _people.value(identity); }
    _VideoTile* videoTile(const QString& key) const { return _videos.value(key); }
    // How many times the stage was built.
    int builds() const { return _builds; }

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Video {
        QString kind;
        CallPeer peer;
        QString key() const { return kind + u':' + peer.identity; }
    };

    bool _compact;
    AppState& _state;
    std::optional<QString> _spotlight;
    QHash<QString, qint64> _lastHeard;
    std::unique_ptr<Timer> _repaint;
    // What the engine reported at the last build. Its changes come without
    // notifications; a tick that finds none of them (a call at rest) builds
    // nothing, since the state's own changes build the stage anyway.
    const VoiceEngine* _builtEngine = nullptr;
    std::vector<CallPeer> _builtPeers;
    QSet<QString> _builtSpeaking;
    int _builds = 0;

    bool engineMoved() const;

    QScrollArea* _peopleArea;
    QWidget* _peopleGrid;
    QScrollArea* _videoArea;
    QWidget* _videoGrid;
    QScrollArea* _stripArea;
    QWidget* _strip;
    QWidget* _spotRow;
    QSlider* _volume;
    QString _volumeFor;
    QHash<QString, QPointer<_PersonTile>> _people;
    QHash<QString, QPointer<_VideoTile>> _videos;

    void tick();
    _PersonTile* personTileFor(const CallPeer& peer);
    _VideoTile* videoTileFor(VoiceEngine& engine, const Video& video);
    void toggleSpotlight(const QString& key);
    void openPerson(const CallPeer& peer, bool serverMuted);
    bool serverMutedOf(const CallPeer& peer, const std::optional<VoiceRoom>& room) const;
};

}  // namespace zendrel
