#pragma once
// Creation by key: engine modules by their type tag, panel items by their
// class name.
//
//     Corvane::Factory<Item> items;                        // Info and Key: std::string
//     items.add("text", &Factory<Item>::CreatorFunc<TextItem>, "");
//     Item* a = items.create("text");   // a new TextItem
//     Item* b = items.create("nope");   // nullptr: unknown keys use the null creator
//
// The first creator added under a key stays; later adds under the same key
// change nothing.
//
// Process-wide factories are singletons held by the housekeeper:
//
//     GlobalFactory<Kind, Base, Info, Key, Args...>
//         a Factory<Base, Info, Key, Args...> singleton, one per specialisation
//         (Kind names it; Base defaults to Kind), created empty on first use.
//
// The module racks create through the plug-in factory of their kind:
//
//     typedef GlobalPluginFactory<Vyk::VykEffect, Vyk::VykEffect, Vyk::VykPluginInfo> Effects;
//     Effects::FactoryType::instance().add(tag, &Effects::FactoryType::CreatorFunc<Delay>, info);
//     Vyk::VykEffect* e = (*Effects::getInstancePtr(false))->createPlugin(&registry, tag, uid);
//
// Factories take no lock; they are used on the UI thread.

#include "patterns/HeldRecursiveMutex.h"
#include "patterns/Registry.h"
#include "patterns/Singleton.h"

#include <map>
#include <string>
#include <utility>

namespace Corvane {

class InternalPlugin;

// The uid registry of an instrument: every unit it creates, by unique id.
// Modules enter and leave it on the UI thread while the audio thread looks
// them up for host automation: the audio thread only tries its lock
// (registryLock()) and looks up under it.
typedef Registry<InternalPlugin*, std::string, std::map<std::string, InternalPlugin*>, HeldRecursiveMutex>
    InternalPluginRegistry;

template <class Base, class Info = std::string, class Key = std::string, class... Args>
class Factory {
public:
    typedef Base* (*CreatorFunction)(Args...);

    // One registered kind: how to make it and what it is.
    struct ValueType {
        CreatorFunction creator;
        Info info;
    };
    typedef std::map<Key, ValueType> EntryMap;

    Factory() : _defaultEntry{&Factory::nullCreationFunction, Info()} {}
    virtual ~Factory() {}
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    // Registers creator and a copy of info under key unless the key is present
    // (the first registration wins). A null creator registers the null
    // creator, so the key creates nothing.
    void add(const Key& key, CreatorFunction creator, const Info& info) {
        _entries.insert(typename EntryMap::value_type(
            key, ValueType{creator ? creator : &Factory::nullCreationFunction, info}));
    }

    // The creator registered under key called with args; for an unknown key
    // the null creator, which returns nullptr. Exceptions from the creator pass
    // on (a throwing constructor releases its memory first).
    Base* create(const Key& key, Args... args) const {
        return find(key).creator(std::forward<Args>(args)...);
    }

    // The entry under key, or the default entry (null creator, empty Info).
    const ValueType& find(const Key& key) const {
        auto it = _entries.find(key);
        return it == _entries.end() ? _defaultEntry : it->second;
    }

    // The registered kinds, ascending by key.
    const EntryMap& entries() const { return _entries; }

    static Base* nullCreationFunction(Args...) { return nullptr; }

    // The creator of a kind: a new Concrete built from the arguments.
    template <class Concrete>
    static Base* CreatorFunc(Args... args) {
        return new Concrete(std::forward<Args>(args)...);
    }

private:
    EntryMap _entries;
    ValueType _defaultEntry;
};

// The process-wide factory of one kind. GlobalFactory<Kind, ...>::instance()
// creates it empty on first use; Housekeeper::cleanup() destroys it.
template <class Kind, class Base = Kind, class Info = std::string, class Key = std::string,
          class... Args>
class GlobalFactory : public Factory<Base, Info, Key, Args...> {
    CORVANE_SINGLETON(GlobalFactory)
private:
    GlobalFactory() = default;
    ~GlobalFactory() override = default;
};

// Creates units of kind T through a factory whose creators take the uid
// registry and the uid.
template <class T, class Info = std::string, class Key = std::string>
class InternalPluginFactory {
public:
    typedef Factory<T, Info, Key, InternalPluginRegistry*, std::string> PluginFactory;

    explicit InternalPluginFactory(PluginFactory* factory) : _factory(factory) {}
    virtual ~InternalPluginFactory() {}
    InternalPluginFactory(const InternalPluginFactory&) = delete;
    InternalPluginFactory& operator=(const InternalPluginFactory&) = delete;

    // A new unit of the kind registered under path, built on registry with
    // uid (empty: the unit draws a new one); nullptr for an unregistered path.
    // Nothing is reported.
    T* createPlugin(InternalPluginRegistry* registry, const Key& path, const std::string& uid) const {
        return _factory ? _factory->create(path, registry, uid) : nullptr;
    }

    PluginFactory* getFactory() const { return _factory; }

private:
    PluginFactory* _factory;
};

// The process's InternalPluginFactory of one kind, bound to the GlobalFactory
// of that kind (FactoryType). getInstancePtr(false) creates that factory first
// when needed, so the housekeeper destroys this one before it.
template <class Kind, class Base = Kind, class Info = std::string, class Key = std::string>
class GlobalPluginFactory : public InternalPluginFactory<Base, Info, Key> {
public:
    typedef GlobalFactory<Kind, Base, Info, Key, InternalPluginRegistry*, std::string> FactoryType;

    // The address of the process-wide instance pointer. Unless dontCreate is
    // true, a missing instance is created (after FactoryType, whose holder is
    // registered first). With dontCreate the pointer may be null.
    static GlobalPluginFactory** getInstancePtr(bool dontCreate = false) {
        static GlobalPluginFactory* _instance = nullptr;
        if (!dontCreate && !_instance) {
            FactoryType* factory = *FactoryType::getInstancePtr(false);
            _instance = new GlobalPluginFactory(factory);
            Housekeeper::manage(new Executionner<GlobalPluginFactory>());
        }
        return &_instance;
    }
    static GlobalPluginFactory& instance() { return **getInstancePtr(false); }

    friend class Executionner<GlobalPluginFactory>;

private:
    explicit GlobalPluginFactory(FactoryType* factory)
        : InternalPluginFactory<Base, Info, Key>(factory) {}
    ~GlobalPluginFactory() override = default;
};

}  // namespace Corvane
