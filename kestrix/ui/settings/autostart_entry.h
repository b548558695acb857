// Starting kestrix with the desktop session: an XDG autostart entry "kestrix.desktop" whose
// Exec line names the running program.
//
// Contract:
//  - AutostartEntryPath(): "/etc/xdg/autostart/kestrix.desktop" when running as root, else
//    "$XDG_CONFIG_HOME/autostart/kestrix.desktop" ($XDG_CONFIG_HOME when set and absolute,
//    else "$HOME/.config"); "" when neither can be worked out.
//  - DesktopExecLine(program): "Exec=" and the program quoted as the Desktop Entry rules ask:
//    in double quotes, '"', '`', '$' and '\' escaped with '\', '%' doubled, and then '\'
//    doubled once more for the string escape of the file format. "" for a path the format
//    cannot hold (not UTF-8, or a control character such as a line break).
//  - SyncAutostartEntry(on, program, entry): with on, writes the entry (making its folder)
//    unless the file's Exec line already equals DesktopExecLine(program), in which case the
//    file and its time stay untouched; without on, removes the file (a missing file is fine).
//    Returns 0 or the Win32 code of the failure; every failure is logged.
//
// Thread-safety: safe from any thread (reads the environment: do not setenv concurrently).
#pragma once

#include <cstdint>
#include <string>

std::string AutostartEntryPath();
std::string DesktopExecLine(const std::string& program);
uint32_t SyncAutostartEntry(bool on, const std::string& program, const std::string& entry);
