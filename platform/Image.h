#pragma once

#include "platform/Control.h"

#include <QLabel>

// A picture at the top left of its bounds, neither stretched nor centred.
class PLATFORM_EXPORT TImage : public QLabel, public TControl
{
    Q_OBJECT
public:
    explicit TImage(QWidget *parent = nullptr);
    ~TImage() override;

    using TControl::setTabOrder;

    // A resource path (":/..."); raises EInvalidOperation when it holds no image.
    void setPicture(const QString &resource);
    QPixmap Picture() const { return pixmap(); }

    // Transparent: the parent shows through wherever the picture does not paint;
    // otherwise the bounds are filled with the background colour first.
    bool Transparent() const { return m_transparent; }
    void setTransparent(bool transparent);

private:
    bool m_transparent = false;
};
