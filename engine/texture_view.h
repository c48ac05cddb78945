#pragma once

#include "texture_registrar.h"

#include <QImage>
#include <QWidget>

namespace zendrel {

// Shows a texture by id, stretched over the whole widget. Keeps the last frame
// when the texture goes away. Must not outlive the engine's texture access.
class TextureView : public QWidget {
public:
    TextureView(TextureAccess& textures, int64_t textureId, QWidget* parent = nullptr);
    ~TextureView() override;

    int64_t textureId() const { return _textureId; }
    // The frame shown, taken afresh when a new one came since the last paint.
    QImage frame();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TextureAccess& _textures;
    int64_t _textureId;
    quint64 _subscription = 0;
    bool _stale = true;
    QImage _frame;
};

}  // namespace zendrel
