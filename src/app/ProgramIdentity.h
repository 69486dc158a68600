#pragma once
// The names the desktop knows the program by: the window class, the menu entry
// (quillmaw.desktop) and the name shown in title bars all agree.

// Shown in title bars, also of dialogs whose own title is empty.
inline constexpr char kProgramDisplayName[] = "Quillmaw";
// The menu entry's file name without ".desktop", the Wayland app id, and the
// window class on X11 (StartupWMClass in the entry).
inline constexpr char kDesktopEntryName[] = "quillmaw";

// Call once, right after the QApplication is made.
void ApplyProgramIdentity();
