#pragma once

#include "TextureMaterialSource.h"
#include "scene/Scene.h"

#include <QMainWindow>

class Viewport3D;

// The program's one window.
class TAppForm : public QMainWindow {
    Q_OBJECT
public:
    // Builds the controls and scene objects with their stored values; runs no handler.
    explicit TAppForm(QWidget* parent = nullptr);
    ~TAppForm() override;

    // The window's creation handler: run once, after construction and before the first show.
    void FormCreate();

    // The scene objects, under the names the rest of the program knows them by.
    scene::Scene scene;
    scene::Box& Box = scene.box;
    scene::Object3D& DummyXY = scene.dummyXY;
    scene::Camera& CameraZ = scene.cameraZ;
    TextureMaterialSource* MainTexture;
    TextureMaterialSource* SideTexture;
    Viewport3D* Viewport3D1;
};

// The global main window, as the program entry records it.
extern TAppForm* AppForm;
