#include "ErrorDisplay.h"

#include <QMessageBox>

namespace {

QString innermostMessage(const std::exception& e) {
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return innermostMessage(inner);
    } catch (...) {
        // A nested failure that carries no message: the wrapper's message is all there is.
    }
    return QString::fromUtf8(e.what());
}

} // namespace

QString errorBoxText(const std::exception& e) {
    QString text = innermostMessage(e);
    if (!text.isEmpty() && text.back().unicode() > u'.') text += QLatin1Char('.');
    return text;
}

void showErrorBox(QWidget* parent, const std::exception& e) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), errorBoxText(e),
                    QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
}
