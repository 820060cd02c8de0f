#pragma once

#include "utils/commons.h"

#include <QFile>
#include <QString>

// The client's log file. It never grows past its bound: when the next line would take it over
// maxBytes, the file becomes "<name>.1", older ones move one number up, and the one beyond `keep` is
// removed, so at most (keep + 1) x maxBytes lie on disk. Only the user may read it: a log names lines
// and addresses.
class RotatingLogFile : public commons::LogOutput {
public:
    struct Bounds {
        qint64 maxBytes = 1024 * 1024;
        int keep = 2;
    };

    explicit RotatingLogFile(QString path, Bounds bounds);
    explicit RotatingLogFile(QString path) : RotatingLogFile(std::move(path), Bounds{}) {}

    void write(const QString& line) override;

    const QString& path() const { return path_; }
    // Why the file cannot be written, empty while it can.
    QString problem() const { return problem_; }

private:
    bool _open();
    void _rotate();
    QString _numbered(int number) const;

    QString path_;
    Bounds bounds_;
    QFile file_;
    qint64 size_ = 0;
    QString problem_;
};

// Where the running client keeps its log: velmoproxy.log in the user's state folder.
QString clientLogPath();
