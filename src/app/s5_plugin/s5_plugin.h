#pragma once

#include "s5_plugin/s5_plugin_platform_interface.h"

#include <QByteArray>
#include <QString>

#include <memory>

class EngineChannel;

// The client's side of the engine channel "s5_plugin": writes the engine's configuration file and
// calls the channel's methods. It keeps no state beyond the channel, so calls may overlap (the
// running check can be in flight while a stop runs).
class S5Plugin : public S5PluginPlatform {
public:
    explicit S5Plugin(std::unique_ptr<EngineChannel> channel);
    ~S5Plugin() override;

    QCoro::Task<bool> loadLibrary() override;
    QCoro::Task<std::optional<QString>> startProxy(S5ProxyConfig config) override;
    QCoro::Task<bool> stopProxy() override;
    QCoro::Task<bool> isRunning(QString tunName) override;
    QCoro::Task<bool> isNetworkLocked() override;

    // The configuration file's path in native form: "config.conf" in the per-user application-data
    // folder, which is created when missing. Throws std::runtime_error when it cannot be created.
    static QString createFile();

private:
    std::unique_ptr<EngineChannel> channel_;
};

// Replaces the file's content with `content`, or throws std::runtime_error. The file is readable by
// its owner only (it holds the line's password): a new file is created so, an existing one is fixed
// before anything is written, and the content lands whole or not at all.
void writeOwnerOnlyFile(const QString& path, const QByteArray& content);
