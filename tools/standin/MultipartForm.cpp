/*
 * Splits a multipart/form-data body into its parts in one forward pass. The boundary comes from
 * the Content-Type header, and a position then moves from one part's headers to the next, with
 * each part appended once it is complete. The first violation sets the error and returns, possibly
 * with earlier parts already in the form, so a caller must ask isValid() before using parts().
 */
#include "MultipartForm.h"

namespace {

// Finds a "name=value" item after the first semicolon and strips one pair of surrounding quotes:
// for "name" in form-data; name="file" it returns file. Returns a null array when there is no such
// item.
QByteArray parameter(const QByteArray& headerValue, const QByteArray& name)
{
    const QList<QByteArray> items = headerValue.split(';');
    for (qsizetype i = 1; i < items.size(); ++i) {
        const QByteArray item = items.at(i).trimmed();
        const qsizetype equals = item.indexOf('=');
        if (equals < 0 || item.left(equals).trimmed().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        QByteArray value = item.mid(equals + 1).trimmed();
        // The size test keeps a lone quote character, which both starts and ends the value, from
        // being taken for a pair.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

} // namespace

MultipartForm MultipartForm::parse(const QByteArray& contentTypeHeader, const QByteArray& body)
{
    MultipartForm form;
    const QByteArray mediaType = contentTypeHeader.split(';').value(0).trimmed();
    if (mediaType.compare("multipart/form-data", Qt::CaseInsensitive) != 0) {
        form.m_error = QStringLiteral("Content-Type is not multipart/form-data");
        return form;
    }
    form.m_boundary = parameter(contentTypeHeader, "boundary");
    if (form.m_boundary.isEmpty()) {
        form.m_error = QStringLiteral("no boundary");
        return form;
    }

    const QByteArray opening = "--" + form.m_boundary + "\r\n";
    // The line break before a boundary belongs to the delimiter, so it does not end up in the
    // part's body. The opening line has none before it because it must be the very start of the
    // body.
    const QByteArray delimiter = "\r\n--" + form.m_boundary;
    if (!body.startsWith(opening)) {
        form.m_error = QStringLiteral("the body does not start with the boundary line");
        return form;
    }
    qsizetype position = opening.size();
    while (true) {
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", position);
        if (headerEnd < 0) {
            // The current part is not in the list yet, hence the + 1 for a number that counts from
            // one.
            form.m_error = QStringLiteral("part %1 has no blank line after its headers").arg(form.m_parts.size() + 1);
            return form;
        }
        Part part;
        const QByteArray headerBlock = body.mid(position, headerEnd - position);
        // Compares the number of CRs with the number of LFs: split() gives one item more than
        // there are CRs. Two header lines hold one LF and one CR, so 1 + 1 equals the 2 items.
        if (headerBlock.count('\n') + 1 != headerBlock.split('\r').size()) {
            form.m_error =
                QStringLiteral("a header line of part %1 does not end in CR LF").arg(form.m_parts.size() + 1);
            return form;
        }
        for (const QByteArray& line : headerBlock.split('\n')) {
            // The last line has no CR left, because the block was cut before the CR LF that ends
            // it.
            const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
            const qsizetype colon = text.indexOf(':');
            // Refuses both a missing colon and an empty header name; an empty header block fails
            // here too.
            if (colon <= 0) {
                form.m_error = QStringLiteral("malformed header line in part %1").arg(form.m_parts.size() + 1);
                return form;
            }
            part.headers.append({text.left(colon).trimmed(), text.mid(colon + 1).trimmed()});
        }
        for (const auto& [key, value] : std::as_const(part.headers)) {
            if (key.compare("Content-Disposition", Qt::CaseInsensitive) == 0) {
                if (!value.startsWith("form-data")) {
                    form.m_error = QStringLiteral("part %1 is not form-data").arg(form.m_parts.size() + 1);
                    return form;
                }
                part.name = parameter(value, "name");
                // Assigned just when a file name is given, which keeps it null otherwise.
                if (value.contains("filename="))
                    part.filename = parameter(value, "filename");
            } else if (key.compare("Content-Type", Qt::CaseInsensitive) == 0) {
                part.contentType = value;
            }
        }
        // Also catches a part that has no Content-Disposition line at all.
        if (part.name.isEmpty()) {
            form.m_error = QStringLiteral("part %1 has no name").arg(form.m_parts.size() + 1);
            return form;
        }

        const qsizetype bodyStart = headerEnd + 4;
        // The search starts right where the body does, so an empty body is found with bodyEnd
        // equal to bodyStart.
        const qsizetype bodyEnd = body.indexOf(delimiter, bodyStart);
        if (bodyEnd < 0) {
            form.m_error = QStringLiteral("part \"%1\" has no closing boundary").arg(QString::fromUtf8(part.name));
            return form;
        }
        part.body = body.mid(bodyStart, bodyEnd - bodyStart);
        form.m_parts.append(part);

        position = bodyEnd + delimiter.size();
        // A body that stops right after the delimiter gives an empty rest, which matches neither
        // case below and is refused.
        const QByteArrayView rest = QByteArrayView(body).sliced(qMin(position, body.size()));
        if (rest.startsWith("\r\n")) {
            position += 2;
            continue;
        }
        // The comparison takes in the whole remainder, and this is the one return that leaves the
        // error empty.
        if (rest == QByteArrayView("--\r\n"))
            return form;
        form.m_error = QStringLiteral("bytes after the boundary following part \"%1\" are not CR LF or \"--\" CR LF")
                           .arg(QString::fromUtf8(part.name));
        return form;
    }
}
