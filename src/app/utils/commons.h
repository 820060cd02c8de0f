#pragma once

#include <QCoroTask>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <source_location>
#include <vector>

class UrlOpener;

// The application-wide logger. It writes nowhere until an output is attached: the running client
// attaches its log file and, with a terminal, standard error (Startup); tests attach a CaptureLogOutput.
// Each record belongs to the logging category of the area that wrote it (velmo.connection, velmo.api,
// ...), so Qt's logging rules (QT_LOGGING_RULES, qtlogging.ini) can silence an area or a level. Qt's
// and QML's own messages reach the same outputs through the message handler installed with the first
// output.
namespace commons {

enum class LogLevel { Debug, Info, Error };

// A record that carries a secret (a password, a key) is marked sensitive and never reaches an output.
enum class Sensitivity { Normal, Sensitive };

class LogOutput {
public:
    virtual ~LogOutput() = default;
    virtual void write(const QString& line) = 0;
};

// The category of the area a source file belongs to, "velmo.app" for the rest.
const QLoggingCategory& logCategoryOf(const char* sourceFile);

class Logger {
public:
    using Where = std::source_location;

    void debug(const QVariant& message, Sensitivity s = Sensitivity::Normal, Where where = Where::current()) {
        write(LogLevel::Debug, message, s, where);
    }
    void info(const QVariant& message, Sensitivity s = Sensitivity::Normal, Where where = Where::current()) {
        write(LogLevel::Info, message, s, where);
    }
    void error(const QVariant& message, Sensitivity s = Sensitivity::Normal, Where where = Where::current()) {
        write(LogLevel::Error, message, s, where);
    }
    void write(LogLevel level, const QVariant& message, Sensitivity sensitivity = Sensitivity::Normal,
               Where where = Where::current());

    // The first output also installs the message handler that brings Qt's and QML's messages here.
    void addOutput(LogOutput* output);
    void removeOutput(LogOutput* output);

    // One record as one line: "[LEVEL] message"; maps and lists as compact JSON with secrets masked.
    static QString format(LogLevel level, const QVariant& message);
    // A message of Qt or QML as one line: "[WARNING] category: message" ("[ERROR]" for critical).
    static QString formatQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

    // Hands the line to every output; false when there is none.
    bool deliver(const QString& line);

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

// Routes Qt's and QML's messages to the logger's outputs (to the previous handler while it has none).
// Idempotent; addOutput() calls it.
void installMessageHandler();

// Looks at each message of Qt and QML before it is logged; a hook that returns true has taken the
// message over (the unhandled-error handler takes the toolkit's errors this way). Fatal messages are
// always logged.
using ToolkitMessageHook = std::function<bool(QtMsgType, const QMessageLogContext&, const QString&)>;
void setToolkitMessageHook(ToolkitMessageHook hook);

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
