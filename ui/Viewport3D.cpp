#include "Viewport3D.h"

#include "TextureMaterialSource.h"
#include "image/Decode.h"
#include "render/HeadlessContext.h"
#include "render/RenderError.h"
#include "render/Renderer.h"
#include "scene/Scene.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

Viewport3D::Viewport3D(scene::Scene& scene, TextureMaterialSource& main,
                       TextureMaterialSource& side, QWidget* parent)
    : QWidget(parent), scene_(scene), main_(main), side_(side) {
    try {
        context_ = std::make_unique<render::HeadlessContext>();
        renderer_ = std::make_unique<render::Renderer>(render::HeadlessContext::getProcAddress);
        maxBitmapSize_ = renderer_->maxBitmapSize();
    } catch (const render::RenderError& e) {
        renderer_.reset();
        context_.reset();
        renderError_ = QString::fromUtf8(e.what());
        qWarning("%s", e.what());
    }
    connect(&main_, &TextureMaterialSource::changed, this, [this] {
        mainDirty_ = true;
        update();
    });
    connect(&side_, &TextureMaterialSource::changed, this, [this] {
        sideDirty_ = true;
        update();
    });
}

Viewport3D::~Viewport3D() {
    if (context_) context_->makeCurrent();
    renderer_.reset();
}

void Viewport3D::uploadPictures() {
    // Pictures arrive decoded within maxBitmapSize(), so they go up as they are.
    const auto upload = [this](render::Material m, const QImage& picture) {
        if (!picture.isNull()) renderer_->setPicture(m, image::pixelView(picture));
    };
    if (mainDirty_) upload(render::Material::Main, main_.texture());
    if (sideDirty_) upload(render::Material::Side, side_.texture());
    mainDirty_ = sideDirty_ = false;
}

void Viewport3D::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!renderer_) {
        p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                   renderError_);
        return;
    }
    // The frame covers the view in device pixels, as the window's own buffer does.
    const qreal scale = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * scale).toSize();
    if (pixels.isEmpty()) return;
    try {
        context_->makeCurrent();
        uploadPictures();
        renderer_->renderInto(scene_, pixels.width(), pixels.height(), frame_);
    } catch (const std::exception& e) {
        // A frame that cannot be drawn (say, memory for a huge window) leaves the view empty
        // until the next one; a paint must not throw into Qt.
        qWarning("%s", e.what());
        return;
    }
    QImage image(frame_.rgba.data(), frame_.width, frame_.height, frame_.width * 4,
                 QImage::Format_RGBA8888_Premultiplied);
    image.setDevicePixelRatio(scale);
    p.drawImage(QPointF(0, 0), image);
    emit frameDrawn();
}

render::RgbaImage Viewport3D::renderImage(int width, int height) {
    if (!renderer_) throw render::RenderError(renderError_.toStdString());
    context_->makeCurrent();
    uploadPictures();
    return renderer_->renderImage(scene_, width, height);
}

void Viewport3D::wheelEvent(QWheelEvent* event) {
    // One event, one step: the size of the turn does not matter, only its direction.
    const QPoint delta = event->angleDelta();
    bool handled = false;
    emit mouseWheel(delta.y() != 0 ? delta.y() : delta.x(), handled);
    event->accept();
}

void Viewport3D::mousePressEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    emit mouseDown(event->button(), event->modifiers(), static_cast<float>(p.x()),
                   static_cast<float>(p.y()));
}

void Viewport3D::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    emit mouseMove(event->modifiers(), static_cast<float>(p.x()), static_cast<float>(p.y()));
}
