#include "ErrorDisplay.h"

#include "ImageError.h"

#include <QMessageBox>

namespace {

QString withFullStop(QString text) {
    if (!text.isEmpty() && text.back().unicode() > u'.') text += QLatin1Char('.');
    return text;
}

QString innermostMessage(const std::exception& e) {
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return innermostMessage(inner);
    } catch (...) {
        // A nested failure that carries no message: the wrapper's message is all there is.
    }
    QString text = withFullStop(QString::fromUtf8(e.what()));
    // The writer's own words say only that it failed; the file and the system's reason say
    // what the user can do about it (a full disk, a folder gone).
    if (const auto* write = dynamic_cast<const image::WriteError*>(&e)) {
        text += QStringLiteral("\n\n") + QString::fromUtf8(write->file()) + QLatin1Char('\n') +
                withFullStop(QString::fromUtf8(write->reason()));
    }
    return text;
}

} // namespace

QString errorBoxText(const std::exception& e) {
    return innermostMessage(e);
}

void showErrorBox(QWidget* parent, const std::exception& e) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), errorBoxText(e),
                    QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
}
