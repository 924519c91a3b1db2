#include "AppForm.h"

#include "Viewport3D.h"
#include "app/Identity.h"
#include "resources/BuiltinImages.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

TAppForm* AppForm = nullptr;

namespace {
constexpr int kClientWidth = 640;
constexpr int kClientHeight = 662;
} // namespace

TAppForm::TAppForm(QWidget* parent) : QMainWindow(parent) {
    MainTexture = new TextureMaterialSource(this);
    MainTexture->setObjectName(QStringLiteral("MainTexture"));
    SideTexture = new TextureMaterialSource(this);
    SideTexture->setObjectName(QStringLiteral("SideTexture"));
    MainTexture->setTexture(builtinMainPictureImage());
    SideTexture->setTexture(builtinSidePictureImage());

    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("TabItem1"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    Viewport3D1 = new Viewport3D(scene, *MainTexture, *SideTexture, page);
    Viewport3D1->setObjectName(QStringLiteral("Viewport3D1"));
    layout->addWidget(Viewport3D1);
    setCentralWidget(page);

    resize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TAppForm::~TAppForm() = default;

void TAppForm::FormCreate() {
    CompanyName = QStringLiteral("QUINTOR");
    ProductName = QStringLiteral("Veltrano");
    AppVersion = GetAppVersion();
    AppTitle = CompanyName + QStringLiteral(" - ") + ProductName;
    setWindowTitle(AppTitle);
}
