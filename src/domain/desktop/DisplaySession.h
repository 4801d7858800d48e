#pragma once

// The kind of graphical session the application runs in, as the session names it in the environment.
namespace DisplaySession {

// A Wayland session: the X display the application uses is XWayland's, which hears keys, takes pastes
// and shows pixels only while an X11 window is in front, never a native Wayland one. Read afresh at
// each call, so a test sets the environment before what it builds.
bool isWayland();

} // namespace DisplaySession
