#pragma once
// Whether a path stays inside the folder it belongs to. Every place that
// takes a path from outside input (a preset, a skin file, a request) asks
// these, adding only what its own form refuses besides (a backslash, an
// empty component).
//
// staysInsideFolder judges a relative path's text before it is joined to
// its folder; resolvesInsideFolder judges where a path on disk really leads,
// through symbolic links, for readers and writers that must not be led out
// of their folder by a link inside it.
//
//     if (!Corvane::staysInsideFolder(name)) return refuse(name);
//     const std::string file = folder + "/" + name;
//     if (!Corvane::resolvesInsideFolder(file, folder)) return refuse(name);

#include <string>

namespace Corvane {

// True for a relative path that cannot climb out of its folder: not empty, no
// leading '/', no NUL byte and no ".." component ("..a", "a.." and "." are
// plain names). Any thread.
bool staysInsideFolder(const std::string& path);

// `path` with the symbolic links of its existing part resolved and the part
// that does not exist yet (a file or folder to be made) kept as it is; a
// relative path is taken below the working folder. "/" gives "". False when
// the path goes through something that exists but cannot be resolved (a link
// that leads nowhere: writing through it would create its target wherever
// that is; a loop of links; a folder that may not be entered), or when the
// part that does not exist has a ".." component. Any thread.
bool resolvedPathForm(const std::string& path, std::string& out);

// True when `path`, resolved as above, is `folder` (resolved the same way;
// it need not exist yet) or lies below it. False for an empty path or folder
// and for either that cannot be resolved. Any thread.
bool resolvesInsideFolder(const std::string& path, const std::string& folder);

}  // namespace Corvane
