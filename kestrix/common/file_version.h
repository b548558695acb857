// GetFileVersionText(path): the four-part version "a.b.c.d" of a program file, or "".
//
// A Linux program carries no version resource. The version of a program is kept in a text
// file beside it, named after it with ".version" appended ("/opt/srv/server" ->
// "/opt/srv/server.version"), holding four decimal numbers from 0 to 65535 joined by ".",
// optionally followed by blanks or a line end. A missing, unreadable or malformed file gives "".
// An empty path means the running program; a relative path is taken relative to the folder
// of the running program; an absolute path is normalised.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>

std::string GetFileVersionText(const std::string& path);
