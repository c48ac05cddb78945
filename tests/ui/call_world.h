#pragma once

// The home screen with a running call whose scripted engine holds the people
// of the seeded network and paints a made-up picture for every video.

#include "support/fake_voice_engine.h"
#include "ui/home_world.h"
#include "ui/voice/call_stage.h"

#include <QLinearGradient>
#include <QPainter>

namespace zendrel::test {

// A video frame as the scripted engine shows it: a gradient with a few shapes,
// a screen looking like a window, a camera like a face on a backdrop.
class FrameView : public QWidget {
public:
    FrameView(QString kind, int seed, QWidget* parent = nullptr)
        : QWidget(parent), _kind(std::move(kind)), _seed(seed) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        QLinearGradient back(r.topLeft(), r.bottomRight());
        const int hue = (_seed * 67) % 360;
        back.setColorAt(0, QColor::fromHsv(hue, 120, 90));
        back.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 160, 30));
        p.fillRect(r, back);
        if (_kind == QLatin1String("screen")) {
            const QRectF win = r.adjusted(r.width() * 0.08, r.height() * 0.1, -r.width() * 0.08,
                                          -r.height() * 0.12);
            p.fillRect(win, QColor(18, 24, 30));
            p.fillRect(QRectF(win.left(), win.top(), win.width(), 14), QColor(40, 48, 58));
            for (int i = 0; i < 6; ++i) {
                p.fillRect(QRectF(win.left() + 12, win.top() + 26 + i * 16,
                                  win.width() * (0.3 + 0.1 * ((i * _seed) % 5)), 7),
                           QColor(90, 200, 150, 160));
            }
        } else {
            const QPointF c(r.center().x(), r.height() * 0.55);
            const qreal s = std::min(r.width(), r.height());
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(230, 200, 170));
            p.drawEllipse(c + QPointF(0, -s * 0.12), s * 0.16, s * 0.19);
            p.setBrush(QColor::fromHsv((hue + 180) % 360, 90, 110));
            p.drawEllipse(QPointF(c.x(), r.height() + s * 0.05), s * 0.34, s * 0.36);
        }
    }

private:
    QString _kind;
    int _seed;
};

inline CallPeer person(const QString& identity, const QString& name, bool local = false,
                       bool muted = false) {
    CallPeer p(identity, name, local);
    p.muted = muted;
    return p;
}

// Calls join for real: the service grants a token and the engines are scripted.
struct Joining {
    Clock& clock;
    explicit Joining(HomeWorld& w) : clock(w.f.clock) {
        w.f.account.handle(
            "POST", QStringLiteral("/api/app/livekit/token"), [](const ExchangePtr& ex) {
                const QString room = ex->request().json().toObject().value("room").toString();
                ex->respond(HttpAnswer::json(QJsonObject{{"ok", true},
                                                         {"url", "wss://media.test"},
                                                         {"token", "tok"},
                                                         {"room", room},
                                                         {"voice", "livekit"}}));
            });
        w.f.account.on("POST", QStringLiteral("/api/auth/zulip-call/heartbeat"),
                       HttpAnswer::json(QJsonObject{{"ok", true}}));
        w.f.account.on("POST", QStringLiteral("/api/auth/zulip-call/leave"),
                       HttpAnswer::json(QJsonObject{{"ok", true}}));
        RealBackend::engineFactory = [this]() -> std::unique_ptr<VoiceEngine> {
            return std::make_unique<FakeVoiceEngine>(clock, 0);
        };
    }
    ~Joining() { RealBackend::engineFactory = nullptr; }
};

struct CallWorld : HomeWorld {
    FakeVoiceEngine* engine = nullptr;

    explicit CallWorld(int width = 1100, int height = 720, bool withDesktop = false)
        : HomeWorld(width, height, true, withDesktop) {}

    ~CallWorld() {
        // The call goes before the screens that show it.
        if (state().call) {
            state().call.reset();
            notify();
        }
    }

    // A running call in room with these people; its panel stands over the open
    // conversation (or fills the column without one).
    FakeVoiceEngine& startCall(const QString& room, const QList<CallPeer>& people,
                               bool connecting = false) {
        auto e = std::make_unique<FakeVoiceEngine>(f.clock, 0);
        engine = e.get();
        engine->joined = true;
        for (const CallPeer& p : people) engine->peers.insert(p);
        engine->videoView = [](const QString& identity, const QString& kind) {
            return std::make_unique<FrameView>(
                kind, int(identity.back().unicode()) + (kind == QLatin1String("screen") ? 3 : 0));
        };
        auto call = std::make_shared<VoiceCall>();
        call->room = room;
        call->connecting = connecting;
        call->engine = std::move(e);
        state().call = call;
        state().callPanelHome = state().narrow ? state().narrow->key() : QString();
        notify();
        return *engine;
    }

    // The seeded people: me (Ada), Brisko, Mira and Tomas.
    static QList<CallPeer> crew() {
        return {person(QStringLiteral("zulip-1"), QStringLiteral("Ada Lovelace"), true),
                person(QStringLiteral("zulip-3"), QStringLiteral("Mira Chen")),
                person(QStringLiteral("zulip-2"), QStringLiteral("Brisko"), false, true),
                person(QStringLiteral("zulip-4"), QStringLiteral("Tomas Varga"))};
    }

    CallStage* stage() const { return shown<CallStage>(QStringLiteral("call-stage")); }

    // Runs the stage's clock forward (its 200 ms rebuilds included).
    void advance(qint64 ms) {
        f.clock.advance(ms);
        drain();
    }
};

}  // namespace zendrel::test
