#pragma once

// The picture that the clipboard's owner copies and the test expects back.
#include <QBuffer>
#include <QColor>
#include <QImage>

inline QByteArray clipboardPicture(const char* format) {
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}
