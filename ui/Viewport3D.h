#pragma once

#include "Pixels.h"

#include <QWidget>

#include <QImage>

#include <functional>
#include <memory>
#include <vector>

namespace render {
class HeadlessContext;
class Renderer;
struct RadianceMap;
} // namespace render
namespace scene {
struct Scene;
}
class TextureMaterialSource;

// The 3D view: draws the scene through the renderer on a transparent background through which
// the page behind shows. The renderer works in its own display-less GL context and the view
// paints the frame it reads back like any other widget: the window is then composed without
// OpenGL, which on software rasterisers costs more than the frame itself, and what the view
// shows is by construction what an export and veltrano-render produce.
class Viewport3D : public QWidget {
    Q_OBJECT
public:
    // back: the back face's own picture, drawn where the scene's box says it has one.
    Viewport3D(scene::Scene& scene, TextureMaterialSource& main, TextureMaterialSource& side,
               TextureMaterialSource& back, QWidget* parent = nullptr);
    ~Viewport3D() override;

    // Renders the view afresh off-screen at the given pixel size. Throws render::RenderError.
    render::RgbaImage renderImage(int width, int height);
    // Hands the view's renderer, its context current and its pictures loaded, to use: for a
    // file drawn in bands as veltrano-render draws it. Throws render::RenderError.
    void useRenderer(const std::function<void(render::Renderer&)>& use);
    // The largest image edge the renderer can make; 0 when it could not start.
    int maxBitmapSize() const { return maxBitmapSize_; }
    // Throws render::RenderError with the reason when the renderer could not start.
    void requireRenderer() const;
    // The view's frame size in device pixels: its size times the display scale, rounded as an
    // export rounds it.
    QSize framePixelSize() const;

    // The pictures of one product of a set: front, spine and back (a null back: none of its own).
    struct ProductPictures {
        QImage main, side, back;
    };
    // Puts a set's products' pictures on the renderer in place of the box's own, product i's as
    // the set's member i, as the engine does; an empty list puts the box's own back. While a set
    // is shown, the box's own pictures wait: a picture set on them goes up once the set is gone.
    // Pictures must lie within maxBitmapSize(). Throws render::RenderError.
    void showProducts(const std::vector<ProductPictures>& products);

    // The decoded map of the environment file the scene's studio names
    // (render::Renderer::setEnvironment).
    void setEnvironment(std::shared_ptr<const render::RadianceMap> map);

    // Where the renderer finds its GL entry points; tests put a loader that injects failures.
    static std::function<void*(const char*)> glLoader;
    // The frame the view painted last, at device pixels (premultiplied RGBA).
    const render::RgbaImage& lastFrame() const { return frame_; }

signals:
    void frameDrawn();
    void mouseWheel(int wheelDelta, bool& handled);
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, float x, float y);
    void mouseMove(Qt::KeyboardModifiers shift, float x, float y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void upload(int material, const QImage& picture);
    void watch(TextureMaterialSource& source, int material);

    scene::Scene& scene_;
    TextureMaterialSource& main_;
    TextureMaterialSource& side_;
    TextureMaterialSource& back_;
    std::unique_ptr<render::HeadlessContext> context_;
    std::unique_ptr<render::Renderer> renderer_;
    render::RgbaImage frame_;
    int maxBitmapSize_ = 0;
    QString renderError_;
    bool showingSet_ = false;
};
