#include "Viewport3D.h"

#include "Decode.h"
#include "ExportSize.h"
#include "HeadlessContext.h"
#include "RenderError.h"
#include "Renderer.h"
#include "Scene.h"
#include "TextureMaterialSource.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

std::function<void*(const char*)> Viewport3D::glLoader = render::HeadlessContext::getProcAddress;

Viewport3D::Viewport3D(scene::Scene& scene, TextureMaterialSource& main,
                       TextureMaterialSource& side, QWidget* parent)
    : QWidget(parent), scene_(scene), main_(main), side_(side) {
    try {
        context_ = std::make_unique<render::HeadlessContext>();
        renderer_ = std::make_unique<render::Renderer>(glLoader);
        maxBitmapSize_ = renderer_->maxBitmapSize();
        upload(0, main_.texture());
        upload(1, side_.texture());
    } catch (const std::exception& e) {
        renderer_.reset();
        context_.reset();
        maxBitmapSize_ = 0;
        renderError_ = QString::fromUtf8(e.what());
        qWarning("%s", e.what());
    }
    // A picture goes up to the renderer as it is set, inside the handler that sets it, so that
    // a refusal reaches the user and the texture keeps its picture.
    // Either may outlive the other as the window is torn down.
    main_.setUploader([view = QPointer(this)](const QImage& picture) {
        if (view) view->upload(0, picture);
    });
    side_.setUploader([view = QPointer(this)](const QImage& picture) {
        if (view) view->upload(1, picture);
    });
    connect(&main_, &TextureMaterialSource::changed, this, qOverload<>(&QWidget::update));
    connect(&side_, &TextureMaterialSource::changed, this, qOverload<>(&QWidget::update));
}

Viewport3D::~Viewport3D() {
    if (renderer_ && !context_->tryMakeCurrent()) renderer_->abandonGlObjects();
    renderer_.reset();
}

void Viewport3D::upload(int material, const QImage& picture) {
    if (!renderer_ || picture.isNull()) return;
    context_->makeCurrent();
    // Pictures arrive decoded within maxBitmapSize(), so they go up as they are.
    renderer_->setPicture(material == 0 ? render::Material::Main : render::Material::Side,
                          image::pixelView(picture));
}

void Viewport3D::requireRenderer() const {
    if (!renderer_) throw render::RenderError(renderError_.toStdString());
}

QSize Viewport3D::framePixelSize() const {
    const render::PixelSize s =
        render::exportPixelSize(width(), height(), devicePixelRatioF(), maxBitmapSize_);
    return {s.width, s.height};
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
    const QSize pixels = framePixelSize();
    if (pixels.isEmpty()) return;
    try {
        context_->makeCurrent();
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
    requireRenderer();
    context_->makeCurrent();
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
