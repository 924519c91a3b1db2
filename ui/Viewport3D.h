#pragma once

#include "render/Pixels.h"

#include <QOpenGLWidget>

#include <memory>

namespace render {
class Renderer;
}
namespace scene {
struct Scene;
}
class TextureMaterialSource;

// The 3D view: draws the scene through the renderer, on a transparent background through which
// the page behind shows.
class Viewport3D : public QOpenGLWidget {
    Q_OBJECT
public:
    Viewport3D(scene::Scene& scene, TextureMaterialSource& main, TextureMaterialSource& side,
               QWidget* parent = nullptr);
    ~Viewport3D() override;

    // Renders the view afresh off-screen at the given pixel size. Throws render::RenderError.
    render::RgbaImage renderImage(int width, int height);
    // The largest image edge the view's context can render; 0 before the context exists.
    int maxBitmapSize() const { return maxBitmapSize_; }
    // Why the renderer could not start, or empty text.
    const QString& renderError() const { return renderError_; }

    // Makes the OpenGL surface format the view needs the default; call before the application
    // object exists.
    static void configureSurfaceFormat();

signals:
    void frameDrawn();
    void mouseWheel(int wheelDelta, bool& handled);
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, float x, float y);
    void mouseMove(Qt::KeyboardModifiers shift, float x, float y);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void initializeGL() override;
    void paintGL() override;

private:
    void uploadPictures();

    scene::Scene& scene_;
    TextureMaterialSource& main_;
    TextureMaterialSource& side_;
    std::unique_ptr<render::Renderer> renderer_;
    bool mainDirty_ = true, sideDirty_ = true;
    int maxBitmapSize_ = 0;
    QString renderError_;
};
