/*
 * Lists microphones, speakers and cameras and lets the user pick one of them or the automatic
 * choice for each kind. On creation the page starts _load(), which asks the call's engine, or a
 * temporary one, for one kind after another and requests a rebuild as results come in. rebuild()
 * makes the rows anew through group(), from _devices, the choices saved in the app state and
 * _listing. A click on a row starts a coroutine that hands the choice to the app state and shows a
 * note if the running call didn't switch. The page can close during any wait, so the coroutines
 * check a QPointer to it afterwards.
 */
#include "ui/voice/devices_page.h"

#include "data/errors.h"
#include "desktop/desktop_state.h"
#include "ui/common/app_scope.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/load.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zendrel {

// The first field is more than a name: it is the key for asking the engine, for _devices and for
// the saved choices, and it decides the widgets' object names.
const QList<DeviceGroup>& deviceGroups() {
    static const QList<DeviceGroup> list = {
        {QStringLiteral("audioinput"), QStringLiteral("Microphone"), QStringLiteral("mic")},
        {QStringLiteral("audiooutput"), QStringLiteral("Speakers / headset"),
         QStringLiteral("headphones")},
        {QStringLiteral("videoinput"), QStringLiteral("Camera"), QStringLiteral("videocam")},
    };
    return list;
}

QString _automatic(const QString& kind, bool desktop, bool communications) {
    if (!desktop) return QStringLiteral("The phone's choice");
    // Cameras have no communications device, so that flag counts only for sound: a microphone with
    // it set reads "Automatic (communications device)".
    if (kind == QLatin1String("videoinput")) return QStringLiteral("Automatic (system default)");
    return QStringLiteral("Automatic (") +
           (communications ? QStringLiteral("communications device")
                           : QStringLiteral("system default")) +
           u')';
}

namespace {

// A row with an icon, a label (and a subtitle) and a radio at its end; a
// click on the row or its radio runs onTap.
class DeviceRow : public QWidget {
public:
    DeviceRow(const QString& key, const QString& icon, const QString& label,
              const std::optional<QString>& subtitle, bool selected, std::function<void()> onTap)
        : _onTap(std::move(onTap)) {
        setObjectName(key);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 6, 0, 6);
        row->setSpacing(12);
        row->addWidget(new Icon(icon, 20, themeColor(palette::muted), this));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* name = new QLabel(this);
        name->setObjectName(QStringLiteral("device-label"));
        // The label's own width is ignored by the layout, so a long device name can't stretch the
        // page; resizeEvent cuts it to the width it gets.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        TextStyle{faceFont(outfitFamilies, 14), themeColor(palette::text)}.applyTo(name);
        name->setText(label);
        name->setToolTip(label);
        _full = label;
        _name = name;
        texts->addWidget(name);
        if (subtitle) {
            auto* sub = new QLabel(*subtitle, this);
            // Takes "-default" off the key, so "device-audioinput-default" gives
            // "device-audioinput-auto-now". A row with a subtitle must therefore have a key that
            // ends that way.
            sub->setObjectName(key.chopped(int(QStringLiteral("-default").size())) +
                               QStringLiteral("-auto-now"));
            TextStyle{faceFont(outfitFamilies, 12), themeColor(palette::muted)}.applyTo(sub);
            texts->addWidget(sub);
        }
        row->addLayout(texts, 1);
        radio = new QRadioButton(this);
        radio->setObjectName(key + QStringLiteral("-radio"));
        // Each radio stands for its row's state as built and takes no part in Qt's own grouping.
        radio->setAutoExclusive(false);
        radio->setStyleSheet(
            QStringLiteral(
                "QRadioButton::indicator { width: 14px; height: 14px; border-radius: 9px;"
                " border: 2px solid %1; }"
                "QRadioButton::indicator:checked { background: %2; border: 2px solid %2; }")
                .arg(themeColor(palette::muted).name(), themeColor(palette::accent).name()));
        radio->setChecked(selected);
        connect(radio, &QRadioButton::clicked, this, [this] {
            // The click has already flipped the radio; it is put back, because the mark should
            // follow the saved choice at the next rebuild and not the click itself.
            radio->setChecked(_selected);
            _onTap();
        });
        _selected = selected;
        row->addWidget(radio);
    }
    QRadioButton* radio;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Clicks on the icon and the texts arrive here; the radio handles its own, so onTap runs
        // once for a click.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) _onTap();
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // Cut from the full label and not from the text on show, so that a wider row brings the
        // missing letters back.
        _name->setText(_name->fontMetrics().elidedText(_full, Qt::ElideRight, _name->width()));
    }

private:
    std::function<void()> _onTap;
    QLabel* _name;
    QString _full;
    bool _selected = false;
};

}  // namespace

DevicesPage::DevicesPage(QWidget* context)
    : _StatePage(QStringLiteral("devices-page"), QStringLiteral("Audio & Video Devices"), context) {
    reads(aspect::call);
    // Not awaited: it runs up to its first wait, and the rest follows from the event loop while
    // the page is already usable.
    _load();
}

QCoro::Task<> DevicesPage::_load() {
    QPointer<DevicesPage> self(this);
    QPointer<AppState> state(&_state);
    // The call's engine when there is a call; else one made only for listing.
    std::unique_ptr<VoiceEngine> own;
    VoiceEngine* engine = _state.call ? _state.call->engine.get() : nullptr;
    if (!engine) {
        own = _state.backend.voiceEngine();
        engine = own.get();
    }
    // A call's engine belongs to the call and can be deleted during a wait; this pointer turns
    // null then, while the plain one would not.
    QPointer<VoiceEngine> alive(engine);
    // Which devices the sound server uses by default, so "Automatic" can say.
    if (QPointer<DesktopState> desk = this->desktop()) {
        co_await desk->readSystemDevices();
        if (!self) co_return;
    }
    try {
        // Thrown inside the try so that it takes the same way to the page's error text as a
        // failure while listing.
        if (!engine) throw StateError(QStringLiteral("Devices can't be listed here."));
        for (const DeviceGroup& g : deviceGroups()) {
            const QString kind = g.kind;
            // One kind that cannot be listed leaves the others to be.
            auto list = co_await loadFor(this, engine->devices(kind));
            // The page was closed during the wait, so no member may be touched; leaving the loop
            // still reaches the disposal of the listing engine.
            if (list.gone()) break;
            if (list)
                _devices.insert(kind, std::move(*list));
            else
                _error = list.error();
            // Requested after each kind, so that a group fills as soon as its own list is there.
            requestRebuild();
            // Must come before the next turn of the loop, which uses the plain engine pointer
            // again.
            if (!alive) throw StateError(QStringLiteral("The call ended while listing devices."));
        }
    } catch (const std::exception& e) {
        if (self) {
            _error = friendlyError(e);
            requestRebuild();
        }
    }
    // The listing engine goes now; a call's engine stays with its call.
    if (own) own->dispose();
    // Without this a kind that failed to list would go on saying "Looking…", as _devices has no
    // entry for it.
    if (self) {
        _listing = false;
        requestRebuild();
    }
}

// The option is taken by value because the coroutine goes on after its caller, and perhaps the
// clicked row, is gone.
QCoro::Task<> DevicesPage::_choose(MediaOption option) {
    QPointer<DevicesPage> self(this);
    const bool switched = co_await _state.chooseDevice(option);
    if (self) _nextCallNote(switched);
}

QCoro::Task<> DevicesPage::_chooseAutomatic(QString kind) {
    QPointer<DevicesPage> self(this);
    const bool switched = co_await _state.chooseAutomatic(kind);
    if (!self) co_return;
    requestRebuild();
    _nextCallNote(switched);
}

void DevicesPage::_nextCallNote(bool switched) {
    // A choice that took effect needs no note, and a page that is no longer open has no place to
    // show one.
    if (switched || !stillOpen(this)) return;
    _toast(this,
           QStringLiteral(
               "Saved. Your call keeps its current device: leave and rejoin to use this one."));
}

QWidget* DevicesPage::group(const DeviceGroup& g, bool desktop) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("devices-") + g.kind);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    const std::optional<QString> chosen =
        _state.chosenDevices.contains(g.kind)
            ? std::optional<QString>(_state.chosenDevices.value(g.kind))
            : std::nullopt;
    auto* heading = new QLabel(g.heading.toUpper(), box);
    monoStyle(10.5, themeColor(palette::muted), 2).applyTo(heading);
    column->addWidget(heading);
    column->addWidget(_gap(6, box));
    // An entry in _devices, even an empty list, means that the kind was listed; no entry means
    // still waiting or failed.
    const bool arrived = _devices.contains(g.kind);
    const std::optional<QString> automaticId = automaticDeviceId(this->desktop(), g.kind);
    const DeviceChoices choices = arrived
                                      ? deviceChoices(_devices.value(g.kind), automaticId, chosen,
                                                      systemDeviceName(this->desktop(), g.kind))
                                      : DeviceChoices{};
    // Three cases: still waiting says "Looking…", an empty list says that none was found, and a
    // failed kind gets no line here because the error stands at the top of the page. The automatic
    // row follows in each of them.
    if (!arrived && _listing) {
        auto* looking = _text(QStringLiteral("Looking…"), 13, palette::dim, box);
        looking->setObjectName(QStringLiteral("device-") + g.kind + QStringLiteral("-looking"));
        column->addWidget(looking);
    } else if (arrived && choices.options.isEmpty()) {
        const bool camera = g.kind == QLatin1String("videoinput");
        auto* none =
            _text(camera ? QStringLiteral("No camera found.") : QStringLiteral("None found."), 13,
                  palette::dim, box);
        none->setObjectName(QStringLiteral("device-") + g.kind + QStringLiteral("-none"));
        column->addWidget(none);
    }
    const QString kind = g.kind;
    QPointer<DevicesPage> self(this);
    // A chosen device that is not connected leaves the call on the automatic one.
    const QString gone = QStringLiteral("Your chosen device isn't connected, so calls use this");
    // With the automatic device known to be "Headset", the subtitle reads "Now: Headset", or the
    // longer sentence ending in ": Headset" when the chosen one is missing. If its name isn't
    // known, only the missing device is worth a line.
    const std::optional<QString> now =
        choices.chosenGone
            ? std::optional<QString>(choices.automaticLabel
                                         ? gone + QStringLiteral(": ") + *choices.automaticLabel
                                         : gone)
        : choices.automaticLabel
            ? std::optional<QString>(QStringLiteral("Now: ") + *choices.automaticLabel)
            : std::nullopt;
    // Until the list is there, this row is marked if nothing was chosen; afterwards deviceChoices
    // decides, since a chosen device may turn out to be gone.
    auto* automatic = new DeviceRow(
        QStringLiteral("device-") + kind + QStringLiteral("-default"), g.icon,
        _automatic(kind, desktop,
                   desktop && this->desktop()->useCommsDevice && kSeparateCommsDevice),
        now, !arrived ? !chosen : choices.automaticInUse, [self, kind] {
            if (self) self->_chooseAutomatic(kind);
        });
    automatic->setParent(box);
    column->addWidget(automatic);
    // With nothing chosen, the empty optional equals no id, so none of these rows is marked.
    for (const MediaOption& option : choices.options) {
        auto* row =
            new DeviceRow(QStringLiteral("device-") + kind + u'-' + option.id(), g.icon,
                          option.label(), std::nullopt, chosen == option.id(), [self, option] {
                              if (self) self->_choose(option);
                          });
        row->setParent(box);
        column->addWidget(row);
    }
    return box;
}

void DevicesPage::rebuild() {
    const bool desktop = this->desktop() != nullptr;
    QList<QWidget*> out;
    out << _text(desktop ? QStringLiteral("What calls use. Automatic follows the sound system's "
                                          "default device (Settings > Voice & Push-to-Talk says "
                                          "which); a device that goes away falls back to it.")
                         : QStringLiteral("What calls use. A device that goes away falls back to "
                                          "the phone's own choice."),
                 13, palette::muted)
        << _gap(12);
    // The error stands above the groups and doesn't replace them, since other kinds may have been
    // listed and the automatic choice still works.
    if (_error) {
        auto* error = _text(*_error, 13.5, palette::red);
        error->setObjectName(QStringLiteral("devices-error"));
        out << error << _gap(12);
    }
    for (const DeviceGroup& g : deviceGroups()) out << group(g, desktop) << _gap(20);
    _page->setElements(out);
}

}  // namespace zendrel
