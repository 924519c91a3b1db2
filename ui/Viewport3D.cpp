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
                       TextureMaterialSource& side, TextureMaterialSource& back, QWidget* parent)
    : QWidget(parent), scene_(scene), main_(main), side_(side), back_(back) {
    try {
        context_ = std::make_unique<render::HeadlessContext>();
        renderer_ = std::make_unique<render::Renderer>(glLoader);
        maxBitmapSize_ = renderer_->maxBitmapSize();
        upload(0, main_.texture());
        upload(1, side_.texture());
        upload(2, back_.texture());
    } catch (const std::exception& e) {
        renderer_.reset();
        context_.reset();
        maxBitmapSize_ = 0;
        renderError_ = QString::fromUtf8(e.what());
        qWarning("%s", e.what());
    }
    // A picture goes up to the renderer as it is set, inside the handler that sets it, so that
    // a refusal reaches the user and the texture keeps its picture.
    watch(main_, 0);
    watch(side_, 1);
    watch(back_, 2);
}

Viewport3D::~Viewport3D() {
    if (renderer_ && !context_->tryMakeCurrent()) renderer_->abandonGlObjects();
    renderer_.reset();
}

void Viewport3D::watch(TextureMaterialSource& source, int material) {
    // Either may outlive the other as the window is torn down.
    source.setUploader([view = QPointer(this), material](const QImage& picture) {
        if (view) view->upload(material, picture);
    });
    connect(&source, &TextureMaterialSource::changed, this, qOverload<>(&QWidget::update));
}

void Viewport3D::upload(int material, const QImage& picture) {
    // Without a back picture the renderer keeps its last one; the scene's box then says it has
    // no back of its own.
    if (!renderer_ || picture.isNull() || showingSet_) return;
    context_->makeCurrent();
    // Pictures arrive decoded within maxBitmapSize(), so they go up as they are.
    const render::Material materials[] = {render::Material::Main, render::Material::Side,
                                          render::Material::Back};
    renderer_->setPicture(materials[material], image::pixelView(picture));
}

void Viewport3D::showProducts(const std::vector<ProductPictures>& products) {
    if (!renderer_) {
        showingSet_ = !products.empty();
        return;
    }
    context_->makeCurrent();
    const render::Material materials[] = {render::Material::Main, render::Material::Side,
                                          render::Material::Back};
    if (products.empty()) {
        showingSet_ = false;
        renderer_->keepProducts(1);
        upload(0, main_.texture());
        upload(1, side_.texture());
        upload(2, back_.texture());
    } else {
        showingSet_ = true;
        // Slots past the products stay blank: a slipcase's boards, which have no pictures.
        renderer_->keepProducts(static_cast<int>(products.size()));
        for (std::size_t i = 0; i < products.size(); ++i) {
            const QImage* pictures[] = {&products[i].main, &products[i].side, &products[i].back};
            for (int m = 0; m < 3; ++m) {
                if (pictures[m]->isNull()) continue;
                renderer_->setPicture(materials[m], image::pixelView(*pictures[m]), nullptr,
                                      static_cast<int>(i));
            }
        }
    }
    update();
}

void Viewport3D::setEnvironment(std::shared_ptr<const render::RadianceMap> map) {
    if (!renderer_) return;
    context_->makeCurrent();
    renderer_->setEnvironment(std::move(map));
    update();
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

void Viewport3D::useRenderer(const std::function<void(render::Renderer&)>& use) {
    requireRenderer();
    context_->makeCurrent();
    use(*renderer_);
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
