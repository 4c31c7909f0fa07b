// A heap with the binding layer, and the small native classes the binding
// tests bind to it.
#pragma once

#include "dukglue/dukglue.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace DukglueTest {

// Counts every native member call that reached native code.
inline int nativeCalls = 0;

// Only the two name accessors raise nativeCalls; getLegs, self and isSame leave it as it is, so a
// test that counts calls should go through the name.
class Animal {
public:
    explicit Animal(std::string name = "animal") : name_(std::move(name)) {}
    // Zoo deletes dogs and cats through Animal pointers, which needs a virtual destructor; it also
    // makes the type polymorphic, as the dynamic_cast in getDog requires.
    virtual ~Animal() = default;
    std::string getName() const {
        ++nativeCalls;
        return name_;
    }
    void setName(const std::string& name) {
        ++nativeCalls;
        name_ = name;
    }
    int getLegs() const { return legs_; }
    Animal* self() { return this; }
    // Compares addresses, not names: two animals called "rex" are different, and null is never the
    // same as this one.
    bool isSame(const Animal* other) const { return other == this; }

protected:
    std::string name_;
    int legs_ = 4;
};

class Dog : public Animal {
public:
    using Animal::Animal;
    std::string fetch(const std::string& what) {
        ++nativeCalls;
        return name_ + " fetches " + what;
    }
};

class Puppy : public Dog {  // never registered
public:
    using Dog::Dog;
};

// Two links away from Animal: registerAll joins Guide to Dog and Dog to Animal separately, so
// getName is reached across both.
class Guide : public Dog {  // registered, base Dog
public:
    using Dog::Dog;
    std::string lead() const { return name_ + " leads"; }
};

class Cat : public Animal {
public:
    using Animal::Animal;
    std::string purr() const { return "purr"; }
};

// A class whose registered base does not start at the object's address.
class Tagged {
public:
    virtual ~Tagged() = default;
    // Gives this base a size of its own, so the Animal part of a Robot lies behind it.
    double padding[4] = {1, 2, 3, 4};
};

// Converting a Robot pointer to an Animal pointer changes the address, so code that reinterprets
// the raw pointer instead of converting it would read Tagged's data as an Animal.
class Robot : public Tagged, public Animal {
public:
    explicit Robot(std::string name) : Animal(std::move(name)) {}
};

class Zoo {
public:
    std::vector<std::unique_ptr<Animal>> animals;
    Animal* extra = nullptr;  // index 100, not owned
    // Index 100 is tested first and so yields extra even if the vector is that long. With two
    // animals, 1 gives the second, while 2 and -1 give null.
    Animal* get(int index) const {
        if (index == 100) return extra;
        return index >= 0 && index < int(animals.size()) ? animals[size_t(index)].get() : nullptr;
    }
    // Null for a cat as well as for an index without an animal, since dynamic_cast passes null
    // through.
    Dog* getDog(int index) const { return dynamic_cast<Dog*>(get(index)); }
};

// Records what arrives from scripts.
struct Probe {
    // Raised by the take methods, isNullText and joined, but not by the getters, split, both or
    // maybeText. If it is unchanged after a script's call to one of the former, the native body
    // was not entered.
    int calls = 0;
    int i = 0;
    unsigned u = 0;
    unsigned char b = 0;
    float f = 0;
    double d = 0;
    bool flag = false;
    std::string s;
    Animal* animal = nullptr;

    void takeInt(int v) { ++calls, i = v; }
    void takeUnsigned(unsigned v) { ++calls, u = v; }
    void takeByte(unsigned char v) { ++calls, b = v; }
    void takeFloat(float v) { ++calls, f = v; }
    void takeDouble(double v) { ++calls, d = v; }
    void takeBool(bool v) { ++calls, flag = v; }
    void takeString(const std::string& v) { ++calls, s = v; }
    void takeAll(int a, unsigned b2, unsigned char c, float x, double y, bool z, std::string t) {
        ++calls;
        // The second parameter is b2 because a parameter named b would hide the field b, which
        // receives c here.
        i = a, u = b2, b = c, f = x, d = y, flag = z, s = t;
    }
    void takeAnimal(Animal* a) { ++calls, animal = a; }
    void takeDog(Dog* dog) { ++calls, animal = dog; }
    Animal* lastAnimal() const { return animal; }
    bool isNullText(const char* text) {
        ++calls;
        return text == nullptr;
    }
    // The literal lives as long as the program, so the returned pointer stays valid after the
    // call.
    const char* maybeText(bool present) const { return present ? "here" : nullptr; }
    std::string joined(const std::vector<std::string>& parts) {
        ++calls;
        std::string out;
        // The separator goes before each part but the first: "a" and "b" give "a|b". No parts and
        // one empty part both give an empty text.
        for (size_t k = 0; k < parts.size(); ++k) out += (k ? "|" : "") + parts[k];
        return out;
    }
    std::vector<std::string> split(const std::string& text) const {
        std::vector<std::string> out;
        size_t start = 0;
        // Empty text gives no parts at all, yet empty parts between or after commas are kept:
        // "a,,b" gives "a", "", "b", and "a," gives "a" and "".
        while (!text.empty()) {
            size_t comma = text.find(',', start);
            out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return out;
    }
    std::vector<Animal*> both(Animal* a, Animal* b) const { return {a, b}; }
    int getInt() const { return i; }
    unsigned getUnsigned() const { return u; }
    float getFloat() const { return f; }
    bool getBool() const { return flag; }
};

// Evaluates code; the completion value as text, or "!" and the error.
inline std::string evalIn(duk_context* heap, const std::string& code) {
    std::string out;
    // The evaluation is protected and leaves one value on the stack either way, the result or the
    // error, so the single pop below balances both branches.
    if (duk_peval_lstring(heap, code.data(), code.size()) != 0) {
        out = std::string("!") + duk_safe_to_string(heap, -1);
    } else {
        // The characters belong to the value on the heap's stack, so they are copied into out
        // before the pop.
        out = duk_safe_to_string(heap, -1);
    }
    duk_pop(heap);
    return out;
}

class Fixture : public ::testing::Test {
protected:
    // Makes a bare heap; a test that needs the bound classes calls registerAll itself. An override
    // has to call this one first.
    void SetUp() override {
        nativeCalls = 0;
        ctx = dukglue_create_heap();
        ASSERT_NE(ctx, nullptr);
    }
    // Runs before the fixture's members are destroyed, so the heap ends while the zoo and probe
    // bound to it still exist.
    void TearDown() override {
        if (ctx) dukglue_destroy_heap(ctx);
        ctx = nullptr;
    }

    std::string eval(const std::string& code) { return evalIn(ctx, code); }

    // The animal classes, the zoo and the probe, bound the way the engine
    // binds its classes.
    void registerAll() {
        dukglue_register_property(ctx, &Animal::getName, &Animal::setName, "name");
        // No setter is given, which leaves legs without a native way to write it.
        dukglue_register_property(ctx, &Animal::getLegs, nullptr, "legs");
        dukglue_register_method(ctx, &Animal::self, "self");
        dukglue_register_method(ctx, &Animal::isSame, "isSame");
        dukglue_register_method(ctx, &Dog::fetch, "fetch");
        dukglue_set_base_class<Animal, Dog>(ctx);
        dukglue_register_constructor<Dog, std::string>(ctx, "Dog");
        dukglue_register_method(ctx, &Guide::lead, "lead");
        dukglue_set_base_class<Dog, Guide>(ctx);
        dukglue_register_method(ctx, &Cat::purr, "purr");
        dukglue_set_base_class<Animal, Cat>(ctx);
        // Robot binds no methods of its own; what scripts can call on it comes through this link
        // to Animal.
        dukglue_set_base_class<Animal, Robot>(ctx);

        dukglue_register_method(ctx, &Zoo::get, "get");
        dukglue_register_method(ctx, &Zoo::getDog, "getDog");
        // Binds the address of the fixture's member, so animals a test adds to the zoo later are
        // visible to scripts too.
        dukglue_register_global(ctx, &zoo, "zoo");

        dukglue_register_method(ctx, &Probe::takeInt, "takeInt");
        dukglue_register_method(ctx, &Probe::takeUnsigned, "takeUnsigned");
        dukglue_register_method(ctx, &Probe::takeByte, "takeByte");
        dukglue_register_method(ctx, &Probe::takeFloat, "takeFloat");
        dukglue_register_method(ctx, &Probe::takeDouble, "takeDouble");
        dukglue_register_method(ctx, &Probe::takeBool, "takeBool");
        dukglue_register_method(ctx, &Probe::takeString, "takeString");
        dukglue_register_method(ctx, &Probe::takeAll, "takeAll");
        dukglue_register_method(ctx, &Probe::takeAnimal, "takeAnimal");
        dukglue_register_method(ctx, &Probe::takeDog, "takeDog");
        dukglue_register_method(ctx, &Probe::lastAnimal, "lastAnimal");
        dukglue_register_method(ctx, &Probe::isNullText, "isNullText");
        dukglue_register_method(ctx, &Probe::maybeText, "maybeText");
        dukglue_register_method(ctx, &Probe::joined, "joined");
        dukglue_register_method(ctx, &Probe::split, "split");
        dukglue_register_method(ctx, &Probe::both, "both");
        dukglue_register_property(ctx, &Probe::getInt, nullptr, "int");
        dukglue_register_property(ctx, &Probe::getUnsigned, nullptr, "unsigned");
        dukglue_register_property(ctx, &Probe::getFloat, nullptr, "float");
        dukglue_register_property(ctx, &Probe::getBool, nullptr, "bool");
        dukglue_register_global(ctx, &probe, "probe");
    }

    duk_context* ctx = nullptr;
    Zoo zoo;
    Probe probe;
};

}  // namespace DukglueTest
