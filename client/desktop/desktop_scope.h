#pragma once

#include <QWidget>

#include <functional>

namespace zendrel {

class DesktopState;

// The scope through which views find the desktop state. Views with none
// above them run without a desktop layer and leave out every desktop control.
class DesktopScope : public QWidget {
    Q_OBJECT

public:
    DesktopScope(DesktopState& desktop, QWidget* child, QWidget* parent = nullptr);

    // The nearest desktop state above view; rebuild then runs on every change
    // of it (registered once per view). None without a scope above.
    static DesktopState* maybeOf(QWidget* view, std::function<void()> rebuild);
    // The same without registering.
    static DesktopState* maybeOf(const QWidget* context) { return read(context); }
    static DesktopState* read(const QWidget* context);

private:
    DesktopState& _desktop;
};

}  // namespace zendrel
