#pragma once

#include <QProcess>
#include <QStringList>

// A finished run of veltrano-render (VELTRANO_RENDER_EXE) and what it printed.
struct CliRun {
    int exitCode = -1; // -1: it did not exit normally
    QByteArray out, err;
};

inline CliRun finishedRun(QProcess& p) {
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

inline CliRun renderCli(const QStringList& args,
                        QProcessEnvironment env = QProcessEnvironment::systemEnvironment(),
                        const QString& workingFolder = {}, const QByteArray& input = {}) {
    QProcess p;
    env.insert("LC_ALL", "C"); // the system's messages are compared in English
    p.setProcessEnvironment(env);
    if (!workingFolder.isEmpty()) p.setWorkingDirectory(workingFolder);
    p.start(QStringLiteral(VELTRANO_RENDER_EXE), args);
    if (!input.isNull()) {
        p.write(input);
        p.closeWriteChannel();
    }
    return finishedRun(p);
}
