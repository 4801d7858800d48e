#pragma once

#include "domain/core/AppError.h"

// Why a text could not be typed into the target application.
class TextInjectionError : public AppError
{
public:
    enum class Code {
        accessibilityRequired,
        clipboardWriteFailed,
        targetUnavailable,
        cannotPostEvent,
        // The target has no key that pastes the clipboard: the text stays there for a paste by hand.
        noPasteShortcut,
        // The target is a nested X server's window: its programs paste their own display's clipboard and can't reach
        // the text, which stays on this display's clipboard for a paste elsewhere.
        nestedDisplay,
        // The target pastes only the primary selection: the text is left there, the clipboard untouched.
        selectionOnly,
        // The same, but the clipboard changed once the text was on the primary selection (another application copied).
        selectionOnlyClipboardChanged,
        // The same, and the clipboard now holds the text: a clipboard manager that synchronizes the two copied it
        // there, replacing the clipboard's earlier contents.
        selectionOnlyClipboardSynchronized,
        // The target asks only for text in a format that can't hold this one (Latin-1): nothing was sent to it, and
        // the clipboard was not touched.
        cannotTakeText,
        // The key went out, but the target did not read the text by the paste's end: it may have done something
        // else there, or paste later. The text stays on the clipboard.
        notTaken,
        // Another application copied while the paste waited: its copy stays, nothing was pasted.
        clipboardChanged,
        // The target's key pastes the primary selection in some places, and that no longer holds the text (the user
        // selected meanwhile): nothing was sent, which could paste their selection. The text stays on the clipboard.
        selectionNotHeld,
        // A Chromium browser's browser process read the text at the key, and no page did by the paste's end: with the
        // focus on no field nothing was pasted, in its own address or find bar or its developer tools' console the text
        // landed, and a busy page may paste later. The text stays on the clipboard; the earlier contents don't come
        // back over it.
        browserReadOnly,
    };

    explicit TextInjectionError(Code code) : m_code(code) {}

    Code code() const { return m_code; }
    QString description() const override;

    friend bool operator==(const TextInjectionError& a, const TextInjectionError& b) { return a.m_code == b.m_code; }

private:
    Code m_code;
};
