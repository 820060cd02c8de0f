/*
 * Turns engine failures into translated text, mostly phrases made to end a longer sentence;
 * sentence() adapts one that has to stand alone. Nothing is kept between calls: each looks its
 * text up anew, so the wording follows the translators installed at that moment. The context
 * "EngineProblem" is part of the lookup key, so changing it or a source text loses the existing
 * translation.
 */
#include "services/engine_problem.h"

#include <QCoreApplication>

namespace engine_problem {

QString describe(const EngineChannelError& error) {
    switch (error.reason()) {
    case EngineChannelError::Reason::notRunning:
        return QCoreApplication::translate("EngineProblem", "the connection engine is not running");
    case EngineChannelError::Reason::accessDenied:
        return QCoreApplication::translate(
            "EngineProblem",
            "this user may not use the connection engine; add it to the group velmoproxy, then log "
            "out and back in");
    case EngineChannelError::Reason::lost:
        return QCoreApplication::translate("EngineProblem", "the connection engine closed the connection");
    case EngineChannelError::Reason::noReply:
        return QCoreApplication::translate("EngineProblem", "the connection engine did not answer in time");
    case EngineChannelError::Reason::unreadable:
        return QCoreApplication::translate("EngineProblem",
                                           "the connection engine's answer could not be read");
    case EngineChannelError::Reason::refused:
        return QCoreApplication::translate("EngineProblem", "the connection engine refused the request");
    }
    // Reached only by a reason outside the cases above; with no default label, compilers can warn
    // when a new reason is not handled.
    return failed();
}

QString failed() {
    return QCoreApplication::translate("EngineProblem", "the connection engine failed");
}

QString describeStartAnswer(const std::optional<QString>& answer) {
    // The engine words its own refusals ("Invalid configuration: ..."); they are passed on as they are.
    if (answer && !answer->trimmed().isEmpty())
        return answer->trimmed();
    // Covers both a missing answer and one of nothing but whitespace.
    return QCoreApplication::translate("EngineProblem", "the connection engine gave no answer");
}

QString configurationNotWritten() {
    return QCoreApplication::translate("EngineProblem",
                                       "the connection engine's configuration file could not be written");
}

QString tunnelGone() {
    return QCoreApplication::translate("EngineProblem", "the tunnel is no longer running");
}

QString sentence(const QString& phrase) {
    // first(1) and sliced(1) need at least one character, so empty text returns early.
    if (phrase.isEmpty())
        return phrase;
    return phrase.first(1).toUpper() + phrase.sliced(1);
}

// The system is chosen when the code is built, so a caller must be ready for empty text elsewhere
// than on Linux.
QString unauthorizedAdvice() {
#ifdef Q_OS_LINUX
    return QCoreApplication::translate(
        "EngineProblem",
        "On Linux the connection engine is the system service velmoproxy-engine, and only members of "
        "the group velmoproxy may use it.\n"
        "1. Install the service and start it: install the VelmoProxy package, or set it up by hand as "
        "the README says, then run: sudo systemctl enable --now velmoproxy-engine.socket\n"
        "2. Add your user to the group: sudo usermod -aG velmoproxy $USER, then log out and back in.\n"
        "Then choose Reauthorization to try again.");
#else
    return {};
#endif
}

} // namespace engine_problem
