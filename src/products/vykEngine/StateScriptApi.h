#pragma once
// The allow-list of the scripts that states bring (StateScripts.h): what a
// host state or a preset from outside the installed content may reach. It
// holds what shapes the sound of its own instance (its modules', layers',
// modulators' and macros' parameters and settings, its own stash, timers,
// alerts, the host parameters' values) and nothing that reads or writes
// outside it: no user presets or their list, no quick slots, no
// configuration keys, no panel presets of the user folder, no file systems
// or content files, no network, no documents, no host automation or
// automation flags, no MIDI to the host, nothing of other instances, and
// none of the interpreter's own engine (coroutines, finalizers, its
// collector). What is not on the list is not there: the states' heap keeps
// the listed names only, whatever the engine registers.
//
// This is the one place the list lives; docs/CONTENT.md says it in words.
//
// Threads: the UI thread (restrict, like every script); allowList() is
// constant data, from any thread.

#include <set>
#include <string>
#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Vyk {
namespace StateScriptApi {

struct AllowList {
    // Globals by name: the language's own built-ins, "plugin" and "alert".
    // The integer globals of the host parameters (one per parameter id)
    // are allowed besides.
    std::set<std::string> globals;
    // Every member name that the objects the API hands over may have, of
    // any class (the union of the classes' lists).
    std::set<std::string> members;
};
const AllowList& allowList();

// Deletes from `heap`, once the engine's API is registered in it, every
// global and every member of every class prototype that the list does not
// hold for it (`parameterIds`: the host parameters' globals). Throws
// DukglueError when something could not be deleted.
void restrict(duk_context* heap, const std::vector<std::string>& parameterIds);

}  // namespace StateScriptApi
}  // namespace Vyk
