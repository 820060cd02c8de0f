/*
 * Rewrites an SVG in one streaming pass: tokens go from an XML reader straight to an XML writer,
 * and only start elements are rebuilt by hand so that their attributes can be changed. The root's
 * size is replaced there, and a parse error is checked once the loop has ended.
 */
#include "svg_text.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <stdexcept>

namespace {

const QString kCurrentColor = QStringLiteral("currentColor");

} // namespace

QByteArray preparedSvg(const QByteArray& svg, const QColor& color, QSize size) {
    // Without namespace processing the xmlns declarations stay ordinary attributes and are copied as they
    // are, so the document keeps its exact names.
    QXmlStreamReader reader(svg);
    reader.setNamespaceProcessing(false);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    bool atRoot = true;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            writer.writeStartElement(reader.qualifiedName().toString());
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                const QString name = attribute.qualifiedName().toString();
                // The root's own size is dropped here and written again below; keeping both would
                // give it duplicate attributes, which is not well-formed. Nested elements keep
                // theirs.
                if (atRoot && (name == u"width" || name == u"height"))
                    continue;
                const QString value = attribute.value().toString();
                // Only a value that is exactly currentColor is swapped; HexRgb leaves out alpha.
                writer.writeAttribute(name, color.isValid() && value == kCurrentColor
                                                ? color.name(QColor::HexRgb).toUpper()
                                                : value);
            }
            if (atRoot) {
                writer.writeAttribute(QStringLiteral("width"), QString::number(size.width()));
                writer.writeAttribute(QStringLiteral("height"), QString::number(size.height()));
                atRoot = false;
            }
        } else if (!reader.isStartDocument() && !reader.isEndDocument() && !reader.hasError()) {
            writer.writeCurrentToken(reader);
        }
    }
    // atEnd() is also true after an error, so the partial output is discarded here by throwing.
    if (reader.hasError())
        throw std::runtime_error(QStringLiteral("SVG line %1: %2")
                                     .arg(reader.lineNumber())
                                     .arg(reader.errorString())
                                     .toStdString());
    out.append('\n');
    return out;
}
