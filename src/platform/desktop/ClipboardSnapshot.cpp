/*
 * Narrows a clipboard owner's format list to what is worth reading: a first pass picks a single
 * picture format, a second keeps it beside the other wanted formats, in the owner's order.
 */
#include "platform/desktop/ClipboardSnapshot.h"

#include <QSet>

namespace {

bool isPicture(const QString& format)
{
    // A drawing is its own data, not another encoding of the picture.
    return format.startsWith(QLatin1String("image/")) && format != QLatin1String("image/svg+xml");
}

bool isLossless(const QString& format)
{
    // An encoding not listed here counts as lossy: it gives way to a listed one, but is still
    // picked when nothing better is offered.
    static const QSet<QString> lossless{
        QStringLiteral("image/png"),
        QStringLiteral("image/tiff"),
        QStringLiteral("image/bmp"),
        QStringLiteral("image/x-bmp"),
        QStringLiteral("image/x-ms-bmp"),
        QStringLiteral("image/x-portable-pixmap"),
        QStringLiteral("image/x-portable-anymap"),
        QStringLiteral("image/x-xpixmap"),
    };
    return lossless.contains(format);
}

} // namespace

bool ClipboardSnapshot::isHint(const QString& format)
{
    // Klipper's, which password managers on Linux offer; and the Windows ones, which a password
    // manager running under Wine offers under their own names.
    static const QSet<QString> hints{
        QStringLiteral("x-kde-passwordManagerHint"),    QStringLiteral("ExcludeClipboardContentFromMonitorProcessing"),
        QStringLiteral("CanIncludeInClipboardHistory"), QStringLiteral("CanUploadToCloudClipboard"),
        QStringLiteral("Clipboard Viewer Ignore"),
    };
    return hints.contains(format);
}

QStringList ClipboardSnapshot::formatsToKeep(const QStringList& formats)
{
    QString picture;
    for (const QString& format : formats) {
        if (!keeps(format) || !isPicture(format))
            continue;
        // PNG wins wherever it stands in the list, so the search can end here.
        if (format == QLatin1String("image/png")) {
            picture = format;
            break;
        }
        // From image/jpeg, image/bmp, image/tiff this takes image/jpeg, then image/bmp, and stays
        // there: a second lossless format doesn't replace the first.
        if (picture.isEmpty() || (isLossless(format) && !isLossless(picture)))
            picture = format;
    }
    QStringList kept;
    QSet<QString> seen;
    for (const QString& format : formats) {
        // A format listed twice keeps its first place. SVG is no picture here, so it stays beside
        // the chosen one.
        if (keeps(format) && (!isPicture(format) || format == picture) && !seen.contains(format)) {
            seen.insert(format);
            kept.append(format);
        }
    }
    return kept;
}
