#pragma once

// A veltrano-render --serve process on a free loopback port, for the service's tests.
#include "CliRun.h"

#include <QProcess>
#include <httplib.h>

#include <csignal>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>

// A running service on a free loopback port; stopped with SIGTERM when it goes.
class Service {
public:
    // A later "--serve" in extra listens elsewhere. addressSpace above 0 bounds the process's
    // address space (RLIMIT_AS), in bytes, as a container's memory limit or strict overcommit
    // would.
    explicit Service(const QStringList& extra = {}, long long addressSpace = 0) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C");
        p_.setProcessEnvironment(env);
        p_.setReadChannel(QProcess::StandardError);
        // A test that is killed must not leave a service behind.
        p_.setChildProcessModifier([addressSpace] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (addressSpace > 0) {
                const rlimit bound{static_cast<rlim_t>(addressSpace),
                                   static_cast<rlim_t>(addressSpace)};
                ::setrlimit(RLIMIT_AS, &bound);
            }
        });
        p_.start(QStringLiteral(VELTRANO_RENDER_EXE),
                 QStringList{"--serve", "127.0.0.1:0"} + extra);
        while (port_ == 0 && p_.waitForReadyRead(30000)) {
            while (p_.canReadLine()) {
                const QByteArray line = p_.readLine();
                err_ += line;
                // "serving on http://HOST:PORT/", HOST a name, an address or [an IPv6 one].
                const qsizetype at = line.indexOf("serving on http://");
                if (at >= 0) {
                    const QByteArray url = line.mid(at + 18).split('/').first();
                    port_ = url.mid(url.lastIndexOf(':') + 1).toInt();
                }
            }
        }
    }
    ~Service() {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished();
        }
    }
    int port() const { return port_; }
    qint64 pid() const { return p_.processId(); }

    // The process's resident memory, in KiB.
    long long rssKb() const { return status("VmRSS:"); }
    // Its address space, in KiB.
    long long addressSpaceKb() const { return status("VmSize:"); }
    bool running() const { return p_.state() == QProcess::Running; }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(120, 0);
        return c;
    }

    // Sends SIGTERM and waits for the end; what it printed, and its exit status.
    CliRun stop(int waitMs = 60000) {
        ::kill(static_cast<pid_t>(p_.processId()), SIGTERM);
        p_.waitForFinished(waitMs);
        CliRun r{p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1, {}, err_};
        r.err += p_.readAllStandardError();
        return r;
    }

private:
    long long status(const std::string& field) const {
        std::ifstream in("/proc/" + std::to_string(pid()) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size()));
        }
        return -1;
    }

    QProcess p_;
    QByteArray err_;
    int port_ = 0;
};
