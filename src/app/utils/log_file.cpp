#include "utils/log_file.h"

#include "platform/known_folders.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

RotatingLogFile::RotatingLogFile(QString path, Bounds bounds)
    : path_(std::move(path)), bounds_(bounds), file_(path_) {}

void RotatingLogFile::write(const QString& line) {
    QByteArray bytes = line.toUtf8();
    // One record never takes more than the whole bound; it is cut where a character ends.
    const qint64 room = std::max<qint64>(bounds_.maxBytes - 1, 0);
    if (bytes.size() > room) {
        qsizetype end = room;
        while (end > 0 && (bytes.at(end) & 0xC0) == 0x80)
            --end;
        bytes.truncate(end);
    }
    bytes.append('\n');
    if (!file_.isOpen() && !_open())
        return;
    if (size_ > 0 && size_ + bytes.size() > bounds_.maxBytes) {
        _rotate();
        if (!_open())
            return;
    }
    const qint64 written = file_.write(bytes);
    if (written < 0) {
        problem_ = file_.errorString();
        file_.close();
        return;
    }
    // Written through at once: the last lines before a crash are the ones that matter.
    file_.flush();
    size_ += written;
}

bool RotatingLogFile::_open() {
    if (!QDir().mkpath(QFileInfo(path_).absolutePath())) {
        problem_ = QStringLiteral("the folder %1 cannot be created")
                       .arg(QDir::toNativeSeparators(QFileInfo(path_).absolutePath()));
        return false;
    }
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        problem_ = file_.errorString();
        return false;
    }
    // A file left by an earlier run (or made by someone else's umask) is narrowed to its user as well.
    file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    problem_.clear();
    size_ = file_.size();
    return true;
}

void RotatingLogFile::_rotate() {
    file_.close();
    QFile::remove(_numbered(bounds_.keep));
    for (int number = bounds_.keep - 1; number >= 1; --number)
        QFile::rename(_numbered(number), _numbered(number + 1));
    if (bounds_.keep > 0)
        QFile::rename(path_, _numbered(1));
    else
        QFile::remove(path_);
}

QString RotatingLogFile::_numbered(int number) const {
    return number == 0 ? path_ : path_ + QLatin1Char('.') + QString::number(number);
}

QString clientLogPath() {
    return QDir(known_folders::stateDir()).filePath(QStringLiteral("velmoproxy.log"));
}
