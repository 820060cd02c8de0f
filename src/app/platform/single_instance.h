#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

// One client per user at a time. The first process listens on a local socket in the user's runtime
// folder; a later start connects to it, which asks the running client to show its window, and then ends.
// A socket file left by a crashed client answers no connection and is replaced.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `name` is the socket's file name inside the user's runtime folder.
    explicit SingleInstance(const QString& name = QStringLiteral("velmoproxy-manager.sock"),
                            QObject* parent = nullptr);

    enum class Role {
        // This process is the user's client and now listens for later starts.
        First,
        // A running client was asked to show itself; this process should end.
        HandedOver,
    };
    // Decides which role this process has. Two starts at the same moment are serialised by a lock file
    // beside the socket, so exactly one of them becomes the first.
    Role claim();

    QString socketPath() const { return socketPath_; }

Q_SIGNALS:
    // A later start asked for the window.
    void activationRequested();

private:
    bool _handOver();

    QString socketPath_;
    QLocalServer server_;
};
