#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// One HTTP request as the demo API received it.
struct DemoRequest {
    QByteArray method;
    QString path;                         // percent-decoded, without the query
    QString query;                        // as sent, percent-encoded
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

struct HttpRequestRead {
    enum class Status { needMore, complete, malformed };
    Status status = Status::needMore;
    DemoRequest request;
    qsizetype consumed = 0; // bytes of the buffer that the complete request took
    QString problem;        // why it is malformed
};

// Reads one HTTP/1.1 request from the start of `buffer`, strictly: a request line of three parts
// ending in HTTP/1.1, "name: value" header lines, a body only by Content-Length (no chunked
// uploads), bounded header and body sizes. Anything else is malformed and said why.
HttpRequestRead readHttpRequest(const QByteArray& buffer);
