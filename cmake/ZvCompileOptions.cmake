# Warnings, sanitizers and Qt's strict defines. Every target of ours links zv_options, or
# zv_plain_options where it uses no Qt (the helpers and their test programs).
add_library(zv_warnings INTERFACE)
# -Wcast-align speaks only on strict-alignment targets; its "=strict" form here flags casts of Xlib's
# malloc'ed property buffers, which are aligned for any type.
# Left out: -Wnull-dereference (its hits come from Qt's QArrayDataPointer and from QPointer checks in
# coroutine frames, and change with -O level and inlining); -Wzero-as-null-pointer-constant (GCC 12
# reports it on the closing brace of every coroutine); -Wuseless-cast (what is useless depends on the
# platform's typedefs). -Wconversion is not part of this set.
target_compile_options(zv_warnings INTERFACE
    -Wall -Wextra -Wpedantic
    -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wsuggest-override -Wold-style-cast -Wcast-qual
    -Wcast-align -Wunused -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough -Wmisleading-indentation
    -Wduplicated-cond -Wduplicated-branches -Wlogical-op -Wextra-semi -Wundef)
if(ZV_WARNINGS_AS_ERRORS)
    target_compile_options(zv_warnings INTERFACE -Werror)
endif()

# ZV_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer in every target (scripts/test --sanitize).
# Any undefined behaviour ends the program, so a test can't pass over it.
add_library(zv_sanitizers INTERFACE)
if(ZV_SANITIZE)
    set(zv_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    # With the instrumentation, GCC 12 takes copies of std::optional<QString> for uninitialised reads;
    # the ordinary build keeps that warning. A report needs only functions and lines (-g1): full debug
    # information in every instrumented test program made this build too large for a small disk.
    target_compile_options(zv_sanitizers INTERFACE ${zv_sanitize_flags} -Wno-maybe-uninitialized -g1)
    # The instrumentation's globals need about a million relative relocations per test program; packed,
    # they take a few kilobytes instead of a third of the file.
    target_link_options(zv_sanitizers INTERFACE ${zv_sanitize_flags} -Wl,-z,pack-relative-relocs)
endif()

add_library(zv_plain_options INTERFACE)
target_link_libraries(zv_plain_options INTERFACE zv_warnings zv_sanitizers)
# Well over a hundred test programs each carry their own copy of the layers' debug information: its
# sections are compressed, and the types go into units the linker keeps once (together a quarter of
# the size).
target_compile_options(zv_plain_options INTERFACE -gz -fdebug-types-section)
target_link_options(zv_plain_options INTERFACE -gz)

add_library(zv_options INTERFACE)
target_link_libraries(zv_options INTERFACE zv_plain_options)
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
