# Warnings and Qt's strict defines, linked by every target of ours.
add_library(zv_options INTERFACE)
target_compile_options(zv_options INTERFACE -Wall -Wextra -Wpedantic)
if(ZV_WARNINGS_AS_ERRORS)
    target_compile_options(zv_options INTERFACE -Werror)
endif()
target_compile_definitions(zv_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_KEYWORDS
    QT_NO_FOREACH
    QT_USE_QSTRINGBUILDER
    QT_MESSAGELOGCONTEXT)

# One precompiled header for the Qt Core headers every layer uses.
function(zv_precompile_qt target)
    target_precompile_headers(${target} PRIVATE
        <QObject> <QString> <QStringList> <QByteArray> <QList> <QHash> <QJsonObject> <QJsonArray> <QJsonDocument>
        <QJsonValue> <QDateTime> <QUuid> <QPointer> <QTimer> <QLoggingCategory> <functional> <memory> <optional>)
endfunction()
