#pragma once

#include <QCoroTask>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

class UrlOpener;

// The application-wide logger. It writes nowhere until an output is attached: the shipped
// client attaches none, tests attach a CaptureLogOutput, a developer may attach StderrLogOutput.
namespace commons {

enum class LogLevel { Debug, Info, Error };

// A record that carries a secret (a password, a key) is marked sensitive and never reaches an output.
enum class Sensitivity { Normal, Sensitive };

class LogOutput {
public:
    virtual ~LogOutput() = default;
    virtual void write(const QString& line) = 0;
};

class Logger {
public:
    void debug(const QVariant& message, Sensitivity s = Sensitivity::Normal) {
        write(LogLevel::Debug, message, s);
    }
    void info(const QVariant& message, Sensitivity s = Sensitivity::Normal) {
        write(LogLevel::Info, message, s);
    }
    void error(const QVariant& message, Sensitivity s = Sensitivity::Normal) {
        write(LogLevel::Error, message, s);
    }
    void write(LogLevel level, const QVariant& message, Sensitivity sensitivity = Sensitivity::Normal);

    void addOutput(LogOutput* output);
    void removeOutput(LogOutput* output);

    // One record as one line: "[LEVEL] message"; maps and lists as compact JSON with secrets masked.
    static QString format(LogLevel level, const QVariant& message);

private:
    QMutex mutex_;
    std::vector<LogOutput*> outputs_;
};

inline Logger log;

// Keeps every line written while it is attached; detaches itself when destroyed.
class CaptureLogOutput : public LogOutput {
public:
    CaptureLogOutput() { log.addOutput(this); }
    ~CaptureLogOutput() override { log.removeOutput(this); }
    void write(const QString& line) override;
    QStringList lines() const;
    bool contains(const QString& line) const { return lines().contains(line); }
    void clear();

private:
    mutable QMutex mutex_;
    QStringList lines_;
};

class StderrLogOutput : public LogOutput {
public:
    void write(const QString& line) override;
};

// Pages of the seller's website, opened in the system's default browser through the opener of the
// object that asks. Each completes once the system has been asked; a page the system cannot open is
// silently not opened.
QCoro::Task<> openUserAgreement(UrlOpener& opener);
QCoro::Task<> openPrivacyPolicy(UrlOpener& opener);
QCoro::Task<> openFaqPage(UrlOpener& opener);
// The website's English home page with its chat open.
QCoro::Task<> contactService(UrlOpener& opener);
QCoro::Task<> gotoBuy(UrlOpener& opener);
QCoro::Task<> gotoLogin(UrlOpener& opener);

} // namespace commons
