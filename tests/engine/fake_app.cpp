// A client library for the engine's tests. It links its own copy of the
// engine, as the real one does, so every test through it crosses the boundary.
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/texture_view.h"

#include <QWidget>

#include <memory>
#include <stdexcept>

namespace {

// Its words go back to the caller in the callHost reply, so the tests compare against them
// exactly. A value outside the four kinds falls past the switch and gives an empty string.
const char* kindName(zendrel::MethodResponse::Kind kind) {
    switch (kind) {
        case zendrel::MethodResponse::Kind::Success:
            return "Success";
        case zendrel::MethodResponse::Kind::Error:
            return "Error";
        case zendrel::MethodResponse::Kind::NotImplemented:
            return "NotImplemented";
        case zendrel::MethodResponse::Kind::Corrupt:
            return "Corrupt";
    }
    return "";
}

// Lives as a child of the root view, so it goes with it.
class FakeClient : public QObject {
public:
    // The texture access is kept by reference, so it has to outlive this object. The startup
    // struct itself is not kept.
    FakeClient(QWidget* root, const zendrel::AppStartup& startup)
        : QObject(root),
          _root(root),
          _textures(*startup.textures),
          _own(*startup.messenger, QStringLiteral("fake/app")),
          _native(*startup.messenger, QStringLiteral("zendrel/native")) {
        _own.setMethodCallHandler(
            [this](const zendrel::MethodCall& call, std::unique_ptr<zendrel::MethodResult> r) {
                handle(call, std::move(r));
            });
    }

private:
    void handle(const zendrel::MethodCall& call, std::unique_ptr<zendrel::MethodResult> result) {
        const QVariantMap args = call.arguments.toMap();
        if (call.method == QStringLiteral("echo")) {
            result->success(call.arguments);
        } else if (call.method == QStringLiteral("showTexture")) {
            // The root view owns the new widget as its parent. A missing id reads as 0, since an
            // invalid QVariant converts to that.
            auto* view = new zendrel::TextureView(_textures, args.value("id").toLongLong(), _root);
            view->setObjectName(QStringLiteral("fake-texture"));
            view->setGeometry(_root->rect());
            view->show();
            result->success();
        } else if (call.method == QStringLiteral("callHost")) {
            // Answered once the host has answered.
            std::shared_ptr<zendrel::MethodResult> pending(std::move(result));
            // The lambda holds the result until the reply comes. A shared pointer lets the lambda
            // be copied, which a captured unique_ptr would forbid.
            _native.invokeMethod(args.value("method").toString(), {},
                                 [pending](const zendrel::MethodResponse& response) {
                                     // The colon stays even when the value is empty:
                                     // "NotImplemented:" without a handler, "Success:answer to
                                     // status" with one.
                                     pending->success(QString::fromLatin1(kindName(response.kind)) +
                                                      QLatin1Char(':') + response.value.toString());
                                 });
        } else {
            result->notImplemented();
        }
    }

    QWidget* _root;
    zendrel::TextureAccess& _textures;
    zendrel::MethodChannel _own;
    zendrel::MethodChannel _native;
};

}  // namespace

// C linkage keeps the symbol name unmangled, so it can be looked up by name. Both failure switches
// are read before a widget exists, so neither the null return nor the throw leaves one behind.
extern "C" Q_DECL_EXPORT QWidget* zendrel_app_main(const zendrel::AppStartup& startup) {
    if (startup.arguments.contains(QStringLiteral("--no-view"))) return nullptr;
    if (startup.arguments.contains(QStringLiteral("--throw"))) {
        throw std::runtime_error("no configuration");
    }
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("fake-root"));
    root->setProperty("arguments", startup.arguments);
    root->setProperty("dataPath", startup.dataPath);
    new FakeClient(root, startup);
    return root;
}
