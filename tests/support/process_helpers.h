#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// Running the helper programs of the tests that need real processes (ip, dante, the engine): blocking
// calls for the test thread, with a time limit on every wait so that a hung program fails a test
// instead of stalling the run.
namespace test_process {

// Runs the command (program first) with stdout and stderr merged and stdin closed. The exit code, or -1
// when it could not start, crashed or ran past timeoutMs (it is killed then). *output gets what it wrote.
int runCommand(const QStringList& command, QString* output = nullptr, int timeoutMs = 30000);

// Asks the process to end (SIGTERM), kills it when it has not within 5 s, and drops it.
void stopProcess(std::unique_ptr<QProcess>& process);

// Reads the process's output into collected until it holds marker. False when the process ended or
// timeoutMs passed first.
bool waitForOutput(QProcess& process, QByteArray& collected, const QByteArray& marker, int timeoutMs);

// The same for a process whose output goes to a file (a pipe nobody drains during a long blocking call
// fills up and stalls its writer): false when the file does not hold marker within timeoutMs.
bool waitForFileText(const QString& path, const QByteArray& marker, int timeoutMs);

} // namespace test_process
