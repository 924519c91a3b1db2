#include "Viewport3D.h"

#include "TextureMaterialSource.h"
#include "image/Decode.h"
#include "render/RenderError.h"
#include "render/Renderer.h"
#include "scene/Scene.h"

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWheelEvent>

Viewport3D::Viewport3D(scene::Scene& scene, TextureMaterialSource& main,
                       TextureMaterialSource& side, QWidget* parent)
    : QOpenGLWidget(parent), scene_(scene), main_(main), side_(side) {
    // Without this the transparent background is composited as black.
    setAttribute(Qt::WA_AlwaysStackOnTop);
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
    if (renderer_) {
        makeCurrent();
        renderer_.reset();
        doneCurrent();
    }
}

void Viewport3D::configureSurfaceFormat() {
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setVersion(3, 3);
    f.setProfile(QSurfaceFormat::CoreProfile);
    f.setAlphaBufferSize(8);
    f.setDepthBufferSize(24);
    QSurfaceFormat::setDefaultFormat(f);
}

void Viewport3D::initializeGL() {
    QOpenGLContext* ctx = context();
    try {
        renderer_ = std::make_unique<render::Renderer>(
            [ctx](const char* name) { return reinterpret_cast<void*>(ctx->getProcAddress(name)); });
        maxBitmapSize_ = renderer_->maxBitmapSize();
        mainDirty_ = sideDirty_ = true;
    } catch (const render::RenderError& e) {
        renderError_ = QString::fromStdString(e.what());
        qWarning("%s", e.what());
    }
}

void Viewport3D::uploadPictures() {
    const auto upload = [this](render::Material m, const QImage& picture) {
        if (picture.isNull()) return;
        QImage fitted = picture;
        if (picture.width() > maxBitmapSize_ || picture.height() > maxBitmapSize_) {
            fitted = image::fitInside(picture, maxBitmapSize_);
        }
        renderer_->setPicture(m, image::pixelView(fitted));
    };
    if (mainDirty_) upload(render::Material::Main, main_.texture());
    if (sideDirty_) upload(render::Material::Side, side_.texture());
    mainDirty_ = sideDirty_ = false;
}

void Viewport3D::paintGL() {
    if (!renderer_) return;
    try {
        uploadPictures();
        // The widget's own buffer is sized by Qt's rounding of size x device pixel ratio.
        const QSize px = size() * devicePixelRatioF();
        renderer_->draw(scene_, px.width(), px.height(), defaultFramebufferObject());
    } catch (const render::RenderError& e) {
        qWarning("%s", e.what());
    }
    emit frameDrawn();
}

render::RgbaImage Viewport3D::renderImage(int width, int height) {
    if (!renderer_) throw render::RenderError(renderError_.toStdString());
    makeCurrent();
    struct Done {
        Viewport3D* v;
        ~Done() { v->doneCurrent(); }
    } done{this};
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
