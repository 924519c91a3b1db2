#include "AppForm.h"
#include "ErrorDisplay.h"
#include "FileWrite.h"
#include "InstanceMarker.h"
#include "Viewport3D.h"

#include <QApplication>
#include <QMessageBox>

#include <cxxabi.h>
#include <exception>
#include <memory>
#include <typeinfo>

namespace {

QString exceptionClassName(const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : typeid(e).name());
}

// The last resort for a failure that stops the window from being created.
int showApplicationError(const std::exception& e) {
    const QString text = QStringLiteral("Exception %1 in module %2.\n%3")
                             .arg(exceptionClassName(e), QCoreApplication::applicationFilePath(),
                                  QString::fromStdString(e.what()));
    QMessageBox::critical(nullptr, QStringLiteral("Application Error"), text);
    return 1;
}

// Handlers report their own failures; this catches whatever still reaches the event loop, so the
// user sees the "Error" box and the program goes on.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            showErrorBox(activeWindow(), e);
            return false;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    image::installWriteSignalHandlers();
    CreateInstanceMarker(QStringLiteral("QUINTOR_Veltrano"));
    // The program takes no command-line arguments; Qt is not given any either.
    int qtArgc = argc > 0 ? 1 : 0;
    Application app(qtArgc, argv);

    std::unique_ptr<TAppForm> form;
    try {
        form = std::make_unique<TAppForm>();
        AppForm = form.get();
        form->FormCreate();
    } catch (const std::exception& e) {
        return showApplicationError(e);
    }
    form->show();
    return app.exec();
}
