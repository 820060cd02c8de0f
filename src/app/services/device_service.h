#pragma once

#include "binding/lifecycle.h"
#include "binding/registry.h"
#include "http/channel.h"
#include "http/net_interceptor.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <optional>

// What the platform tells about this computer and this build.
struct DeviceFacts {
    bool isWindows = false;
    // The product version recorded in the build, possibly with build metadata ("1.2.3+45").
    QString productVersion;
    bool isLinux = false;

    static DeviceFacts ofThisProcess();
};

// Tells the seller's API which installation, which kind of device and which build is calling.
// Registered by the environment set-up once init() has run, so every user sees its fields set.
class DeviceService : public QObject, public Lifecycle {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    VELMO_REGISTRY_ACCESS(DeviceService)
    Q_PROPERTY(QString packageVersion READ packageVersion CONSTANT)

public:
    explicit DeviceService(QObject* parent, DeviceFacts facts = DeviceFacts::ofThisProcess());

    QCoro::Task<DeviceService*> init();

    // The installation's id, made (and stored) the first time it is asked for.
    QString deviceId();

    std::optional<Channel> channel() const { return channel_; }
    std::optional<QString> deviceType() const { return deviceType_; }
    // The running version without build metadata; empty when the build carries none.
    QString packageVersion() const { return packageVersion_; }

    // The identity headers of the next API request.
    ApiIdentity apiIdentity();
    // The registered service's apiIdentity(): what the start-up hands the API client. The start-up
    // registers the service before the first request; should that order ever break, this throws
    // std::logic_error, so the request fails as a reported error instead of going out without an id.
    static ApiIdentity registeredIdentity();

private:
    DeviceFacts facts_;
    std::optional<Channel> channel_;
    std::optional<QString> deviceType_;
    QString packageVersion_;
};
