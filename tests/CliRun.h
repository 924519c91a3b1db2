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

// Runs the renderer through the shell, for what QProcess cannot set up: file-size limits, pipes
// and arguments that are not valid UTF-8. The script names the renderer "$1".
inline CliRun renderThroughShell(const QString& script, const QString& dir) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.start("/bin/sh", {"-c", script, "sh", QStringLiteral(VELTRANO_RENDER_EXE)});
    return finishedRun(p);
}
