#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The demo's sample lines and the real engine, together in a network namespace of the test's own, as
// `./run` starts them as root: the engine creates its adapter and routes in there, never on this
// machine, and the client in the test process reaches it through the socket file. Torn down with the
// object, whatever the test did.
class DemoLinesNamespace {
public:
    DemoLinesNamespace();
    ~DemoLinesNamespace();
    DemoLinesNamespace(const DemoLinesNamespace&) = delete;
    DemoLinesNamespace& operator=(const DemoLinesNamespace&) = delete;

    // Why this machine cannot host it (not root, no /dev/net/tun, namespaces refused); empty when it can.
    QString unavailable() const;
    // Starts the demo lines and the engine; empty on success, otherwise why not, with their output.
    QString start();
    QString engineSocket() const { return folder_.filePath(QStringLiteral("engine.sock")); }
    QString engineOutput();

private:
    QString name_;
    bool created_ = false;
    QTemporaryDir folder_;
    std::unique_ptr<QProcess> lines_;
    std::unique_ptr<QProcess> engine_;
    QByteArray engineOutput_;
};
