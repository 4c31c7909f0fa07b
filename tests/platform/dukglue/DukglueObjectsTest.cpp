// Script objects of native objects: identity, prototypes by run-time class,
// base classes, properties, constructors, globals and invalidation.
#include "DukglueFixture.h"

#include <new>

using namespace DukglueTest;

namespace {

class DukglueObjects : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        zoo.animals.push_back(std::make_unique<Dog>("rex"));    // 0
        zoo.animals.push_back(std::make_unique<Cat>("tom"));    // 1
        zoo.animals.push_back(std::make_unique<Puppy>("bit"));  // 2
        zoo.animals.push_back(std::make_unique<Guide>("ace"));  // 3
        zoo.animals.push_back(std::make_unique<Robot>("r2"));   // 4
        zoo.animals.push_back(std::make_unique<Puppy>("pip"));  // 5
        registerAll();
    }
};

TEST_F(DukglueObjects, SameNativeObjectGivesSameScriptObject) {
    EXPECT_EQ(eval("zoo.get(0) === zoo.get(0)"), "true");
    EXPECT_EQ(eval("zoo.get(0) === zoo.getDog(0)"), "true");  // other declared class, same object
    EXPECT_EQ(eval("zoo.get(0).self() === zoo.get(0)"), "true");
    EXPECT_EQ(eval("zoo.get(0) === zoo.get(1)"), "false");
    EXPECT_EQ(eval("zoo.get(99)"), "null");
    EXPECT_EQ(eval("zoo.getDog(1)"), "null");  // a cat is no dog
    // The registry keeps the script object, and what scripts store on it, alive.
    EXPECT_EQ(eval("zoo.get(1).tag = 'stripes'"), "stripes");
    duk_gc(ctx, 0);
    duk_gc(ctx, 0);
    EXPECT_EQ(eval("zoo.get(1).tag"), "stripes");
    // A native object passed back arrives as itself.
    EXPECT_EQ(eval("zoo.get(4).isSame(zoo.get(4))"), "true");
}

TEST_F(DukglueObjects, PrototypeFollowsExactRunTimeClassWhenRegistered) {
    // Declared Animal*, run-time Dog (registered): dog members.
    EXPECT_EQ(eval("zoo.get(0).fetch('ball')"), "rex fetches ball");
    EXPECT_EQ(eval("zoo.get(1).purr()"), "purr");
    EXPECT_EQ(eval("typeof zoo.get(1).fetch"), "undefined");
    // Puppy is not registered: the declared class decides, fixed at the first
    // crossing.
    EXPECT_EQ(eval("typeof zoo.get(2).fetch"), "undefined");
    EXPECT_EQ(eval("zoo.get(2).name"), "bit");
    EXPECT_EQ(eval("zoo.getDog(2) === zoo.get(2) && typeof zoo.getDog(2).fetch"), "undefined");
    // The other puppy first crosses as a Dog.
    EXPECT_EQ(eval("zoo.getDog(5).fetch('stick')"), "pip fetches stick");
    EXPECT_EQ(eval("zoo.get(5).fetch('bone')"), "pip fetches bone");
    EXPECT_EQ(eval("Object.getPrototypeOf(zoo.get(0)) === Object.getPrototypeOf(zoo.getDog(5))"), "true");
}

TEST_F(DukglueObjects, BaseClassesChainPrototypesAndPointers) {
    // Two levels: Guide -> Dog -> Animal.
    EXPECT_EQ(eval("var g = zoo.get(3); [g.lead(), g.fetch('paper'), g.name, g.legs].join()"),
              "ace leads,ace fetches paper,ace,4");
    EXPECT_EQ(eval("Object.getPrototypeOf(Object.getPrototypeOf(g)) === Object.getPrototypeOf(zoo.get(0))"),
              "true");
    // The Animal part of a Robot does not start at the Robot's address.
    auto* robot = static_cast<Robot*>(zoo.get(4));
    ASSERT_NE(static_cast<void*>(static_cast<Animal*>(robot)), static_cast<void*>(robot));
    EXPECT_EQ(eval("zoo.get(4).name"), "r2");
    EXPECT_EQ(eval("zoo.get(4).name = 'c3'; zoo.get(4).name"), "c3");
    EXPECT_EQ(robot->getName(), "c3");
    EXPECT_EQ(eval("probe.takeAnimal(zoo.get(4)); probe.lastAnimal() === zoo.get(4)"), "true");
    EXPECT_EQ(probe.animal, static_cast<Animal*>(robot));
    // A base member registered for a derived class only.
    dukglue_register_method<Dog>(ctx, &Animal::getLegs, "countLegs");
    EXPECT_EQ(eval("zoo.get(0).countLegs()"), "4");
    EXPECT_EQ(eval("typeof zoo.get(1).countLegs"), "undefined");
}

TEST_F(DukglueObjects, PropertiesReadWriteAndReadOnly) {
    EXPECT_EQ(eval("var d = zoo.get(0); d.name = 'max'; d.name"), "max");
    EXPECT_EQ(zoo.get(0)->getName(), "max");
    EXPECT_EQ(eval("d.legs"), "4");
    EXPECT_EQ(eval("d.legs = 3"), "!TypeError: property legs is read-only");
    EXPECT_EQ(eval("d.legs"), "4");
    EXPECT_EQ(eval("probe.int = 5"), "!TypeError: property int is read-only");
    // Registering again replaces the members without complaint.
    dukglue_register_property(ctx, &Animal::getName, nullptr, "name");
    EXPECT_EQ(eval("d.name = 'x'"), "!TypeError: property name is read-only");
    dukglue_register_method(ctx, &Dog::fetch, "fetch");
    EXPECT_EQ(eval("d.fetch('it')"), "max fetches it");
}

TEST_F(DukglueObjects, ConstructorsNeedNewAndMakeTheScriptObject) {
    EXPECT_EQ(eval("var r = new Dog('bolt'); [r.name, r.fetch('frisbee')].join()"), "bolt,bolt fetches frisbee");
    EXPECT_EQ(eval("Object.getPrototypeOf(r) === Object.getPrototypeOf(zoo.get(0))"), "true");
    EXPECT_EQ(eval("probe.takeAnimal(r); probe.lastAnimal() === r"), "true");
    std::unique_ptr<Animal> bolt(probe.animal);  // the native side owns what scripts construct
    ASSERT_NE(bolt, nullptr);
    EXPECT_EQ(bolt->getName(), "bolt");
    dukglue_invalidate_object(ctx, bolt.get());

    int before = probe.calls;
    EXPECT_EQ(eval("Dog('stray')"), "!TypeError: Dog is a constructor: call it with new");
    EXPECT_EQ(eval("new Dog()").rfind("!TypeError: Dog: argument 1 must be a string", 0), 0u);
    EXPECT_EQ(probe.calls, before);
}

TEST_F(DukglueObjects, GlobalsAndFunctions) {
    struct Free {
        static int twice(int v) { return 2 * v; }
        static const char* nothing() { return nullptr; }
    };
    dukglue_register_function(ctx, &Free::twice, "twice");
    dukglue_register_function(ctx, &Free::nothing, "nothing");
    dukglue_register_global<Animal>(ctx, nullptr, "nobody");
    EXPECT_EQ(eval("twice(21)"), "42");
    EXPECT_EQ(eval("nothing() === null && nobody === null"), "true");
    dukglue_register_global(ctx, zoo.get(0), "rexToo");
    EXPECT_EQ(eval("rexToo === zoo.get(0)"), "true");
}

TEST_F(DukglueObjects, InvalidatedObjectRaisesErrorsAndNeverReachesTheNative) {
    EXPECT_EQ(eval("var d = zoo.get(0); d.name"), "rex");
    nativeCalls = 0;
    dukglue_invalidate_object(ctx, zoo.get(0));
    EXPECT_EQ(eval("d.name"), "!Error: name: the native object of this script object no longer exists");
    EXPECT_EQ(eval("try { d.fetch('x'); 'no' } catch (e) { e instanceof Error }"), "true");
    int before = probe.calls;
    EXPECT_EQ(eval("probe.takeAnimal(d)"),
              "!Error: takeAnimal: argument 1 is a script object whose native object no longer exists");
    EXPECT_EQ(probe.calls, before);
    EXPECT_EQ(nativeCalls, 0);
    // The next crossing makes a new script object; the old one stays dead.
    EXPECT_EQ(eval("var d2 = zoo.get(0); d2 !== d && d2.name"), "rex");
    EXPECT_EQ(eval("d.legs").substr(0, 6), "!Error");
    // Unknown objects and missing heaps are ignored.
    Dog other("other");
    dukglue_invalidate_object(ctx, &other);
    dukglue_invalidate_object<Dog>(nullptr, &other);
    dukglue_invalidate_object<Dog>(ctx, nullptr);
    EXPECT_EQ(eval("d2.name"), "rex");
}

TEST_F(DukglueObjects, InvalidationNeedsOnlyTheAddress) {
    // After the object is deleted (the file systems do it in this order).
    auto* dog = new Dog("gone");
    zoo.animals.push_back(std::unique_ptr<Animal>(dog));
    EXPECT_EQ(eval("var g = zoo.get(6); g.name"), "gone");
    zoo.animals.pop_back();  // deletes the dog
    dukglue_invalidate_object(ctx, dog);
    EXPECT_EQ(eval("g.name").substr(0, 6), "!Error");

    // By the address of a base part that is not at the object's address, the
    // way a base-class destructor invalidates its own object.
    auto* robot = new Robot("robo");
    Animal* part = robot;
    zoo.animals.push_back(std::unique_ptr<Animal>(robot));
    EXPECT_EQ(eval("var r = zoo.get(6); r.name"), "robo");
    zoo.animals.pop_back();
    dukglue_invalidate_object(ctx, part);
    EXPECT_EQ(eval("r.name").substr(0, 6), "!Error");
}

TEST_F(DukglueObjects, AddressReusedByAnotherClassGetsAFreshObject) {
    // A native destroyed without invalidation, and another class constructed
    // at the same address: the stale script object must not be handed out.
    alignas(std::max_align_t) unsigned char storage[sizeof(Dog) > sizeof(Cat) ? sizeof(Dog) : sizeof(Cat)];
    auto* dog = new (storage) Dog("first");
    zoo.extra = dog;
    EXPECT_EQ(eval("var old = zoo.get(100); old.fetch('x')"), "first fetches x");
    dog->~Dog();
    auto* cat = new (storage) Cat("second");
    zoo.extra = cat;
    EXPECT_EQ(eval("var now = zoo.get(100); [now !== old, typeof now.fetch, now.purr()].join()"),
              "true,undefined,purr");
    EXPECT_EQ(eval("old.name").substr(0, 6), "!Error");
    zoo.extra = nullptr;
    cat->~Cat();
}

TEST_F(DukglueObjects, EachHeapHasItsOwnPrototypesAndObjects) {
    duk_context* other = dukglue_create_heap();
    ASSERT_NE(other, nullptr);
    dukglue_register_global(other, &zoo, "zoo");  // no members registered there
    EXPECT_EQ(evalIn(other, "typeof zoo.get"), "undefined");
    dukglue_register_method(other, &Zoo::get, "get");
    EXPECT_EQ(evalIn(other, "typeof zoo.get(0).fetch"), "undefined");  // Dog has no prototype there
    EXPECT_EQ(eval("typeof zoo.get(0).fetch"), "function");
    dukglue_invalidate_object(other, zoo.get(0));
    EXPECT_EQ(eval("zoo.get(0).name"), "rex");  // untouched in the first heap
    dukglue_destroy_heap(other);
    EXPECT_EQ(eval("zoo.get(0).name"), "rex");
}

TEST_F(DukglueObjects, HeapDestructionWithScriptFinalizersUsingBindings) {
    // Script finalizers run while the heap is destroyed, in no set order
    // relative to the binding's own bookkeeping.
    EXPECT_EQ(eval("var keep = zoo.get(0);"
                   "Duktape.fin(keep, function() { zoo.get(1).name; zoo.get(0).fetch('last'); });"
                   "Duktape.fin(zoo.get(3), function() { zoo.get(2).name; });"
                   "'ok'"),
              "ok");
    dukglue_destroy_heap(ctx);
    ctx = nullptr;
}

}  // namespace
