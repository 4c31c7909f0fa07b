#pragma once
// Looks read from the skin by name: an object's own name (Named) or a class
// tag shared by every instance of a class (NamedObject<&Tag>).
//
// A key "k" of prefix "p" is read as "p.k". When "p.template" names another
// prefix "t", "t.k" serves as the default (one level only: the template's
// own template is not followed). Variants (hover, selected...) are read from
// "p.k.<variant>":
//
//     // "knob1.color", else "<knob1.template>.color", else black
//     CColor c = knob.get<CColor>("color", kBlackCColor);
//     // the hover colour over the plain colour over magenta
//     CColor h = Named::NamedProperty<CColor>(&knob, "color", VARIANT_HOVER).value;
//
// Controls read their look once into records and draw from those:
// getNamedProperties<R>(variant) keeps one R per (name, variant, sub-key) in
// the process-wide Named::Registry; the tagged classes keep one record per
// (tag, variant) as their own singletons. Records keep the values of the
// moment they were built; they are destroyed with the other singletons when
// the last plug-in instance goes, and built again on the next request.
//
// Variants are compared by address, never by text.
//
// Threads: the UI context only.

#include "patterns/Singleton.h"
#include "vstguicontrols/guiProperties.h"

#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace Corvane {

extern const char VARIANT_NONE[];              // "default": no suffix
extern const char VARIANT_HOVER[];             // "hover"
extern const char VARIANT_SELECTED[];          // "selected"
extern const char VARIANT_SELECTED_HOVER[];    // "selected.hover"
extern const char VARIANT_DISABLED[];          // "disabled"
extern const char VARIANT_NEGATED[];           // "negated"
extern const char VARIANT_DISABLED_NO_MATCH[]; // "disabled.noMatches"

// Class tags: the key prefixes of the tagged classes.
extern const char CustomClassName[];                     // "CustomClass"
extern const char DragBoxName[];                         // "DragBox"
extern const char TextLinkName[];                        // "TextLink"
extern const char ModalObscurerClassName[];              // "ModalBackground"
extern const char ScrollingPlatformViewScrollbarName[];  // "PlatformView.scrollbar"
extern const char VstEditorFrameClassName[];             // "Frame"

namespace NamedLookup {
// The value of prefix.key, with prefix.template's key as the default.
template <class T>
T withTemplate(const std::string& prefix, const std::string& key, const T& def) {
    const GuiProperties& store = GuiProperties::instance();
    const std::string templ = store.get<std::string>(prefix, "template", std::string());
    const T d = templ.empty() ? def : store.get<T>(templ, key, def);
    return store.get<T>(prefix, key, d);
}

// The rectangle of prefix.position and prefix.size over the template's.
VSTGUI::CRect defaultRect(const std::string& prefix);

// key, or key.variant for any variant but VARIANT_NONE.
inline std::string variantKey(const std::string& key, const char* variant) {
    if (variant == VARIANT_NONE || variant == nullptr)
        return key;
    return key + "." + variant;
}
}  // namespace NamedLookup

class Named {
public:
    // The base of every record of one object's look in one variant.
    class NamedProperties {
    public:
        virtual ~NamedProperties() {}
    };

    // The records of named objects, by name, variant and sub-key. Owns them.
    class Registry {
        CORVANE_SINGLETON(Registry)
    public:
        NamedProperties* find(const std::string& key) const;
        // Stores the record under the key. A record of another type found
        // there is kept alive (someone may still read it) until the registry
        // goes.
        void store(const std::string& key, NamedProperties* record);
        // The records it owns, those replaced included.
        std::size_t size() const { return records.size() + replaced.size(); }

    private:
        Registry() = default;
        ~Registry();
        std::unordered_map<std::string, NamedProperties*> records;
        std::vector<NamedProperties*> replaced;
    };

    // The registry key of (name, variant, sub-key): the parts cannot run
    // into each other, whatever characters they hold.
    static std::string registryKey(const std::string& name, const char* variant, const char* subKey);

    Named() = default;
    explicit Named(const std::string& name) : name(name) {}
    virtual ~Named() {}

    const std::string& getName() const { return name; }

    // The object's value of key, with the template fallback.
    template <class T>
    T get(const std::string& key, const T& def) const {
        return NamedLookup::withTemplate<T>(name, key, def);
    }
    VSTGUI::CRect getDefaultRectFromProperties() const { return NamedLookup::defaultRect(name); }

    // One value of one object in one variant, resolved at construction.
    template <class T>
    class NamedProperty {
    public:
        // key.variant with def (no fall back to the plain key).
        NamedProperty(const Named* named, const std::string& key, const T& def, const char* variant)
            : value(named->get<T>(NamedLookup::variantKey(key, variant), def)) {}
        // key.variant over key over the type's default.
        NamedProperty(const Named* named, const std::string& key, const char* variant)
            : value(resolve(named, key, variant)) {}
        operator const T&() const { return value; }
        T value;

    private:
        static T resolve(const Named* named, const std::string& key, const char* variant) {
            const T plain = named->get<T>(key, GuiProperties::getDefaultValue<T>());
            if (variant == VARIANT_NONE || variant == nullptr)
                return plain;
            return named->get<T>(NamedLookup::variantKey(key, variant), plain);
        }
    };

    // The record of this object's name for the variant, built on first
    // request and shared by every object of the same name. Records of
    // different types are kept apart (a view may read a box record and a
    // curve record under one name): each is built once.
    template <class R>
    R* getNamedProperties(const char* variant, const char* subKey = nullptr) const {
        Registry& registry = Registry::instance();
        const std::string key = registryKey(name, variant, subKey) + "|" + typeid(R).name();
        if (R* found = dynamic_cast<R*>(registry.find(key)))
            return found;
        R* record = new R(this, variant);
        registry.store(key, record);
        return record;
    }

protected:
    std::string name;
};

template <const char* Tag>
class NamedObject {
public:
    virtual ~NamedObject() {}

    static const char* getTag() { return Tag; }

    // The class's value of key, with the template fallback.
    template <class T>
    static T get(const std::string& key, const T& def) {
        return NamedLookup::withTemplate<T>(Tag, key, def);
    }
    static VSTGUI::CRect getDefaultRectFromProperties() { return NamedLookup::defaultRect(Tag); }

    // One value of the class in the variant, resolved at construction.
    template <class T, const char* Variant>
    class NamedProperty {
    public:
        // key.variant with def.
        NamedProperty(const std::string& key, const T& def)
            : value(NamedObject::get<T>(NamedLookup::variantKey(key, Variant), def)) {}
        // key.variant over key over the type's default.
        explicit NamedProperty(const std::string& key) : value(resolve(key)) {}
        operator const T&() const { return value; }
        T value;

    private:
        static T resolve(const std::string& key) {
            const T plain = NamedObject::get<T>(key, GuiProperties::getDefaultValue<T>());
            if (Variant == VARIANT_NONE)
                return plain;
            return NamedObject::get<T>(NamedLookup::variantKey(key, Variant), plain);
        }
    };
};

}  // namespace Corvane
