#pragma once
// Whether a path that outside input names (a preset, a skin file, a request)
// stays inside the folder it is taken relative to, judged on its text before
// it is joined to that folder. Every place that takes such a path asks this
// one function, adding only what its own form refuses besides (a backslash,
// an empty component).
//
//     if (!Corvane::staysInsideFolder(name)) return refuse(name);
//     open(folder + "/" + name);
//
// Symbolic links are the opener's matter: a reader that must not follow one
// out of its folder compares the resolved path with the resolved folder.

#include <string>

namespace Corvane {

// True for a relative path that cannot climb out of its folder: not empty, no
// leading '/', no NUL byte and no ".." component ("..a", "a.." and "." are
// plain names). Any thread.
bool staysInsideFolder(const std::string& path);

}  // namespace Corvane
