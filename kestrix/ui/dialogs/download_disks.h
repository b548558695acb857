// The configured game disks: the letters of [config] disk in config.ini ("D, E").
//
// Contract: ReadDownloadDisks(disks) reads the value (default "$", at most 191 characters)
// and inserts every character A-Z or a-z, upper-cased, into disks, which it does not empty
// first; everything else ("$", blanks, commas) is ignored.
// DialogIcon(): the icon of the small dialogs (drawn in code).
//
// Thread-safety: ReadDownloadDisks is safe from any thread; DialogIcon on the UI thread.
#pragma once

#include <set>

#include <QIcon>

inline constexpr int kDownloadDisksChars = 192;

void ReadDownloadDisks(std::set<char16_t>& disks);
QIcon DialogIcon();
