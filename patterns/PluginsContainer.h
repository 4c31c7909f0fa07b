#pragma once
// A base for units that keep a uid registry of their own (the layer). The
// registry does not own the units entered in it: destroying the container
// frees the registry's map and nothing else.

#include "patterns/Registry.h"

#include <string>

namespace Corvane {

template <class T>
class PluginsContainer {
public:
    typedef Registry<T*, std::string> PluginsRegistry;

    PluginsContainer() = default;
    virtual ~PluginsContainer() {}
    PluginsContainer(const PluginsContainer&) = delete;
    PluginsContainer& operator=(const PluginsContainer&) = delete;

    PluginsRegistry& getPluginsRegistry() { return _pluginsRegistry; }
    const PluginsRegistry& getPluginsRegistry() const { return _pluginsRegistry; }

private:
    PluginsRegistry _pluginsRegistry;
};

}  // namespace Corvane
