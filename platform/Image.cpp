/*
 * Shows a picture loaded by path, filling its background unless it is transparent.
 */
#include "platform/Image.h"

#include "platform/Exceptions.h"

TImage::TImage(QWidget *parent)
    : QLabel(parent)
    , TControl(this)
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::NoFocus);
    setTransparent(false);
}

TImage::~TImage() = default;

void TImage::setPicture(const QString &resource)
{
    const QPixmap picture(resource);
    // Checked before anything is set, so a failed load raises and leaves the picture shown until
    // then in place.
    if (picture.isNull())
        throw EInvalidOperation(QStringLiteral("A imagem \"%1\" não pôde ser carregada.").arg(resource));
    setPixmap(picture);
}

void TImage::setTransparent(bool transparent)
{
    m_transparent = transparent;
    setAutoFillBackground(!transparent);
}
