/*
 * Parses one request from the start of a byte buffer without keeping state between calls. While
 * the header or body is incomplete it returns needMore and drops what it has parsed, so the caller
 * keeps its bytes and calls again with more appended. A complete result says how many bytes to
 * remove; a malformed one carries the reason.
 */
#include "http_request_reader.h"

#include <QList>
#include <QUrl>

#include <algorithm>

namespace {

constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
constexpr qsizetype kMaxBodyBytes = 1024 * 1024;

HttpRequestRead malformed(QString problem) {
    HttpRequestRead read;
    read.status = HttpRequestRead::Status::malformed;
    read.problem = std::move(problem);
    return read;
}

// The characters HTTP allows in a token, used for methods and header names. Spaces, colons and
// control characters are not among them.
bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(const QByteArray& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

} // namespace

HttpRequestRead readHttpRequest(const QByteArray& buffer) {
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        // Without this limit, a client that never sends the blank line would make the caller's
        // buffer grow without end.
        if (buffer.size() > kMaxHeaderBytes)
            return malformed(QStringLiteral("request header larger than %1 bytes").arg(kMaxHeaderBytes));
        return {};
    }
    if (headerEnd > kMaxHeaderBytes)
        return malformed(QStringLiteral("request header larger than %1 bytes").arg(kMaxHeaderBytes));

    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    QList<QByteArray> trimmed;
    for (const QByteArray& line : lines) {
        // The cut at headerEnd removed the last line's CRLF, so only that line may lack the '\r'.
        if (!line.endsWith('\r') && &line != &lines.last())
            return malformed(QStringLiteral("line not ended by CRLF"));
        trimmed.append(line.endsWith('\r') ? line.chopped(1) : line);
    }

    // split() keeps empty parts, so a doubled space gives four parts and is rejected.
    const QList<QByteArray> requestLine = trimmed.first().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[1].startsWith('/'))
        return malformed(QStringLiteral("bad request line"));
    if (requestLine[2] != "HTTP/1.1")
        return malformed(QStringLiteral("not HTTP/1.1"));

    HttpRequestRead read;
    read.request.method = requestLine[0];
    const QByteArray target = requestLine[1];
    // The query is split off before decoding, so an encoded question mark stays in the path:
    // "/a%3Fb?x=1" gives path "/a?b" and query "x=1".
    const qsizetype queryStart = target.indexOf('?');
    read.request.path = QUrl::fromPercentEncoding(target.left(queryStart < 0 ? target.size() : queryStart));
    read.request.query = queryStart < 0 ? QString() : QString::fromLatin1(target.mid(queryStart + 1));

    for (qsizetype i = 1; i < trimmed.size(); ++i) {
        const QByteArray& line = trimmed[i];
        const qsizetype colon = line.indexOf(':');
        // Rejects a missing colon and an empty name. The token check also rejects a space before
        // the colon and continuation lines that start with a space.
        if (colon <= 0 || !isToken(line.left(colon)))
            return malformed(QStringLiteral("bad header line"));
        const QByteArray name = line.left(colon).toLower();
        // Names are compared in lower case, so "Host" and "host" count as a repeat. This also
        // leaves a single Content-Length to go by.
        if (read.request.headers.contains(name))
            return malformed(QStringLiteral("header \"%1\" sent twice").arg(QString::fromLatin1(name)));
        read.request.headers.insert(name, line.mid(colon + 1).trimmed());
    }

    if (read.request.headers.contains("transfer-encoding"))
        return malformed(QStringLiteral("chunked request bodies are not accepted"));
    qsizetype bodyLength = 0;
    if (read.request.headers.contains("content-length")) {
        const QByteArray length = read.request.headers.value("content-length");
        bool ok = false;
        bodyLength = length.toLongLong(&ok);
        // toLongLong() reports overflow through ok but accepts a sign, so the digit check is what
        // rejects "+5".
        if (!ok || length.isEmpty() ||
            !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return malformed(QStringLiteral("bad Content-Length"));
        if (bodyLength > kMaxBodyBytes)
            return malformed(QStringLiteral("request body larger than %1 bytes").arg(kMaxBodyBytes));
    }

    const qsizetype bodyStart = headerEnd + 4;
    // The size limits were applied first, so an oversized body is refused at once and not waited
    // for.
    if (buffer.size() - bodyStart < bodyLength)
        return {};
    read.request.body = buffer.mid(bodyStart, bodyLength);
    // "GET / HTTP/1.1" with the header "Host: x" has headerEnd 14 + 2 + 7 = 23 and consumes 27
    // bytes. Bytes after that stay with the caller.
    read.consumed = bodyStart + bodyLength;
    read.status = HttpRequestRead::Status::complete;
    return read;
}
