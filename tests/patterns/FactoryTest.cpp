// Factories: creation by key, process-wide factories and the plug-in
// factories the module racks create through.
#include "patterns/Factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace Corvane;

namespace {

// Created items are deleted through a pointer to this base, hence the virtual destructor.
struct Item {
    virtual ~Item() {}
    virtual std::string kind() const = 0;
};
struct Text : Item {
    std::string kind() const override { return "text"; }
};
struct Image : Item {
    std::string kind() const override { return "image"; }
};
struct Button : Item {
    std::string kind() const override { return "button"; }
};
struct Panel : Item {
    std::string kind() const override { return "panel"; }
};
// Derives from Panel but names itself, so a creator that made a plain Panel for this key would be
// noticed.
struct ScrollingPanel : Panel {
    std::string kind() const override { return "scrollingPanel"; }
};

// An engine module kind: built from the uid registry and the uid.
struct Module {
    // Constructions less destructions. TearDown expects zero, so a test that leaks a module fails
    // there.
    static int alive;
    Module(InternalPluginRegistry* registry, std::string uid) : registry(registry), uid(uid) { ++alive; }
    virtual ~Module() { --alive; }
    virtual std::string tag() const = 0;
    InternalPluginRegistry* registry;
    std::string uid;
};
int Module::alive = 0;
struct Delay : Module {
    using Module::Module;
    std::string tag() const override { return "eDLY"; }
};
struct Phaser : Module {
    using Module::Module;
    std::string tag() const override { return "ePHS"; }
};
// Module's constructor has finished when this body throws, so ~Module runs during the unwinding
// and takes back the count.
struct Broken : Module {
    Broken(InternalPluginRegistry* r, std::string u) : Module(r, u) { throw std::runtime_error("broken"); }
    std::string tag() const override { return "eBRK"; }
};

// Stored beside the creator under its key. A lookup that finds nothing gives an info with an empty
// name.
struct ModuleInfo {
    std::string name;
    long flags = 0;
};

// After the base, info and key types come the constructor's arguments, which create() takes in the
// same order behind the key.
typedef Factory<Module, ModuleInfo, std::string, InternalPluginRegistry*, std::string> ModuleFactory;
typedef GlobalPluginFactory<Module, Module, ModuleInfo> Modules;

class FactoryTest : public ::testing::Test {
protected:
    // The process-wide factories outlive a single test, so cleaning up before and after keeps one
    // test's registrations out of the next.
    void SetUp() override { Housekeeper::cleanup(); }
    void TearDown() override {
        Housekeeper::cleanup();
        EXPECT_EQ(Module::alive, 0);
    }
};

}  // namespace

TEST_F(FactoryTest, FirstCreatorUnderAKeyWins) {
    ModuleFactory modules;
    modules.add("eDLY", &ModuleFactory::CreatorFunc<Delay>, {"Delay", 1});
    // The second add under the key changes neither the creator nor the info, and no second entry
    // appears: the lookups below still give Delay.
    modules.add("eDLY", &ModuleFactory::CreatorFunc<Phaser>, {"Phaser", 2});
    InternalPluginRegistry registry;
    std::unique_ptr<Module> m(modules.create("eDLY", &registry, "20240101120000"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->tag(), "eDLY");
    EXPECT_EQ(m->registry, &registry);
    EXPECT_EQ(m->uid, "20240101120000");
    EXPECT_EQ(modules.find("eDLY").info.name, "Delay");
    EXPECT_EQ(modules.entries().size(), 1u);
}

TEST_F(FactoryTest, UnknownKeysCreateNothing) {
    Factory<Item> empty;
    EXPECT_EQ(empty.create(""), nullptr);
    EXPECT_EQ(empty.create("text"), nullptr);
    // An unknown key still gives a usable entry, whose creator is a function that makes nothing,
    // so a caller need not test the creator for null.
    EXPECT_EQ(empty.find("text").creator, &Factory<Item>::nullCreationFunction);
    EXPECT_EQ(empty.find("text").info, "");

    ModuleFactory modules;
    modules.add("eDLY", &ModuleFactory::CreatorFunc<Delay>, {"Delay", 1});
    // A null creator may be registered; create() then answers null as it does for an unknown key.
    modules.add("eNUL", nullptr, {"Nothing", 0});
    EXPECT_EQ(modules.create("eXXX", nullptr, ""), nullptr);
    EXPECT_EQ(modules.create("eNUL", nullptr, ""), nullptr);
    EXPECT_EQ(modules.find("eXXX").info.name, "");
}

TEST_F(FactoryTest, AThrowingConstructorPassesItsExceptionOn) {
    ModuleFactory modules;
    modules.add("eBRK", &ModuleFactory::CreatorFunc<Broken>, {"Broken", 0});
    EXPECT_THROW(modules.create("eBRK", nullptr, "x"), std::runtime_error);
    // The exception reaches the caller, and the half-built module no longer counts as alive.
    EXPECT_EQ(Module::alive, 0);
}

TEST_F(FactoryTest, AnItemFactoryCreatesEachRegisteredItemType) {
    // A page fills its own item factory; the process-wide item factory stays
    // empty, so every lookup there creates nothing.
    Factory<Item> page;
    page.add("text", &Factory<Item>::CreatorFunc<Text>, "");
    page.add("image", &Factory<Item>::CreatorFunc<Image>, "");
    page.add("button", &Factory<Item>::CreatorFunc<Button>, "");
    page.add("panel", &Factory<Item>::CreatorFunc<Panel>, "");
    page.add("scrollingPanel", &Factory<Item>::CreatorFunc<ScrollingPanel>, "");
    for (const char* type : {"text", "image", "button", "panel", "scrollingPanel"}) {
        std::unique_ptr<Item> item(page.create(type));
        ASSERT_NE(item, nullptr) << type;
        EXPECT_EQ(item->kind(), type);
        // What the page registers must not show up in the process-wide factory of the same item
        // type.
        EXPECT_EQ(GlobalFactory<Item>::instance().create(type), nullptr) << type;
    }
    EXPECT_EQ(page.create("slider"), nullptr);
}

TEST_F(FactoryTest, GlobalFactoryLivesUntilTheHousekeeperCleansUp) {
    // Passing true only looks: the result is the address of the instance pointer, which stays null
    // until something creates the instance.
    EXPECT_EQ(*GlobalFactory<Item>::getInstancePtr(true), nullptr);
    size_t holders = Housekeeper::holderCount();
    GlobalFactory<Item>& items = GlobalFactory<Item>::instance();
    EXPECT_EQ(&GlobalFactory<Item>::instance(), &items);
    // Two calls of instance() add one holder, since the second finds the factory the first one
    // made.
    EXPECT_EQ(Housekeeper::holderCount(), holders + 1);
    items.add("text", &Factory<Item>::CreatorFunc<Text>, "");

    // Another kind is another factory.
    EXPECT_EQ(GlobalFactory<Module>::instance().entries().size(), 0u);

    Housekeeper::cleanup();
    EXPECT_EQ(*GlobalFactory<Item>::getInstancePtr(true), nullptr);
    // The reference items must not be used after the cleanup, so the factory is asked for again,
    // and that makes a new one.
    EXPECT_EQ(GlobalFactory<Item>::instance().create("text"), nullptr) << "a new factory starts empty";
}

TEST_F(FactoryTest, GlobalPluginFactoryCreatesThroughTheGlobalFactoryOfItsKind) {
    EXPECT_EQ(*Modules::getInstancePtr(true), nullptr);
    EXPECT_EQ(*Modules::FactoryType::getInstancePtr(true), nullptr);
    size_t holders = Housekeeper::holderCount();

    // Passing false creates the instance when there is none, and with it the factory of the kind
    // that it creates through.
    Modules* modules = *Modules::getInstancePtr(false);
    ASSERT_NE(modules, nullptr);
    // The factory of the kind came first, and this one is bound to it.
    EXPECT_EQ(Housekeeper::holderCount(), holders + 2);
    Modules::FactoryType* factory = *Modules::FactoryType::getInstancePtr(true);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(modules->getFactory(), factory);
    EXPECT_EQ(*Modules::getInstancePtr(false), modules);

    factory->add("eDLY", &Modules::FactoryType::CreatorFunc<Delay>, {"Delay", 1});
    factory->add("ePHS", &Modules::FactoryType::CreatorFunc<Phaser>, {"Phaser", 1});
    InternalPluginRegistry registry;
    // The registry comes first here and the key second, while Factory::create takes the key first.
    std::unique_ptr<Module> phaser(modules->createPlugin(&registry, "ePHS", "20240101120001"));
    ASSERT_NE(phaser, nullptr);
    EXPECT_EQ(phaser->tag(), "ePHS");
    EXPECT_EQ(phaser->registry, &registry);
    EXPECT_EQ(phaser->uid, "20240101120001");
    // This key was never added to the factory of the kind, so the result is null.
    EXPECT_EQ(modules->createPlugin(&registry, "eMID", ""), nullptr);

    // After the housekeeper's cleanup both are made afresh, empty.
    Housekeeper::cleanup();
    EXPECT_EQ(*Modules::getInstancePtr(true), nullptr);
    EXPECT_EQ(*Modules::FactoryType::getInstancePtr(true), nullptr);
    // The pointers modules and factory are stale after the cleanup; both objects are fetched anew.
    EXPECT_EQ(Modules::instance().createPlugin(&registry, "eDLY", ""), nullptr);
    // The new plug-in factory has to be bound to the new factory of the kind, not to the one that
    // was cleaned up.
    EXPECT_EQ(Modules::instance().getFactory(), *Modules::FactoryType::getInstancePtr(true));
}

TEST_F(FactoryTest, WithoutAFactoryAPluginFactoryCreatesNothing) {
    // Binding to no factory at all is allowed; the null is met only when a plug-in is asked for.
    InternalPluginFactory<Module, ModuleInfo> none(nullptr);
    EXPECT_EQ(none.createPlugin(nullptr, "eDLY", ""), nullptr);
}
