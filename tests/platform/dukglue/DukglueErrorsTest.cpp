// Native exceptions at the binding boundary, protected calls of script
// methods from native code, and fatal interpreter errors.
#include "DukglueFixture.h"

#include <cstdlib>
#include <unordered_set>

#include "support/Sanitizers.h"

#if PLUMROSE_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

using namespace DukglueTest;

namespace {

// An exception type that counts its living instances.
struct CountedError : std::runtime_error {
    static inline int alive = 0;
    explicit CountedError(const std::string& m) : std::runtime_error(m) { ++alive; }
    CountedError(const CountedError& o) : std::runtime_error(o) { ++alive; }
    ~CountedError() override { --alive; }
};

struct Thrower {
    int calls = 0;
    void fail(const std::string& message) {
        ++calls;
        throw CountedError(message);
    }
    int failOdd() { throw 42; }
    int getBroken() const { throw std::logic_error("broken getter"); }
    void setBroken(int) { throw std::out_of_range("broken setter"); }
    // Simulates the interpreter breaking down inside a native call.
    static duk_context* heap;
    void breakDown() { duk_fatal(heap, "interpreter broke down"); }
    // A native that raises a script error itself through the interpreter's
    // API while it holds C++ objects.
    static inline int unwound = 0;
    struct Local {
        std::string text = std::string(100, 'x');  // owns heap memory
        ~Local() { ++unwound; }
    };
    void raiseDirectly() {
        Local local;
        duk_error(heap, DUK_ERR_RANGE_ERROR, "raised %s", "directly");
    }
};
duk_context* Thrower::heap = nullptr;

struct Fragile {
    static inline int alive = 0;
    explicit Fragile(int v) {
        if (v < 0) throw std::invalid_argument("negative");
        ++alive;
    }
    ~Fragile() { --alive; }
};

class DukglueErrors : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        zoo.animals.push_back(std::make_unique<Dog>("rex"));
        zoo.animals.push_back(std::make_unique<Cat>("tom"));
        registerAll();
        dukglue_register_method(ctx, &Thrower::fail, "fail");
        dukglue_register_method(ctx, &Thrower::failOdd, "failOdd");
        dukglue_register_method(ctx, &Thrower::breakDown, "breakDown");
        dukglue_register_method(ctx, &Thrower::raiseDirectly, "raiseDirectly");
        dukglue_register_property(ctx, &Thrower::getBroken, &Thrower::setBroken, "broken");
        dukglue_register_global(ctx, &thrower, "thrower");
        dukglue_register_constructor<Fragile, int>(ctx, "Fragile");
        Thrower::heap = ctx;
    }
    Thrower thrower;
};

TEST_F(DukglueErrors, NativeExceptionsBecomeCatchableScriptErrors) {
    EXPECT_EQ(eval("try { thrower.fail('boom'); 'no' } catch (e) { [e instanceof Error, e.message].join() }"),
              "true,boom");
    EXPECT_EQ(CountedError::alive, 0);  // the exception object is gone
    EXPECT_EQ(eval("thrower.fail('uncaught')"), "!Error: uncaught");
    EXPECT_EQ(CountedError::alive, 0);
    EXPECT_EQ(eval("thrower.failOdd()"), "!Error: unknown native exception");
    EXPECT_EQ(eval("thrower.broken"), "!Error: broken getter");
    EXPECT_EQ(eval("thrower.broken = 1"), "!Error: broken setter");
    EXPECT_EQ(eval("try { new Fragile(-1) } catch (e) { e.message }"), "negative");
    EXPECT_EQ(Fragile::alive, 0);
    // Inside a script function called from a script, the error travels like
    // any other; the heap stays usable.
    EXPECT_EQ(eval("function inner() { thrower.fail('deep') } function outer() { try { inner() } catch (e) { return "
                   "'caught ' + e.message } } outer()"),
              "caught deep");
    EXPECT_EQ(thrower.calls, 3);
    // A script error raised through the interpreter's API inside a native
    // passes the boundary unchanged, and unwinds the native's C++ objects.
    Thrower::unwound = 0;
    EXPECT_EQ(eval("try { thrower.raiseDirectly() } catch (e) { e instanceof RangeError && e.message }"),
              "raised directly");
    EXPECT_EQ(Thrower::unwound, 1);
    EXPECT_EQ(eval("zoo.get(0).name"), "rex");
}

TEST_F(DukglueErrors, ProtectedMethodCallsReportInsteadOfUnwinding) {
    Animal* rex = zoo.get(0);
    EXPECT_EQ(eval("zoo.get(0).greet = function(who, n, friendly) {"
                   "  return this.name + ' greets ' + who + ' ' + n + (friendly ? '!' : '.') }; 1"),
              "1");
    auto greeting = dukglue_pcall_method<std::string>(ctx, rex, "greet", std::string("bob"), 3, true);
    EXPECT_TRUE(greeting.ok) << greeting.error;
    EXPECT_EQ(greeting.value, "rex greets bob 3!");

    // Native objects, null texts and arrays of texts as arguments.
    eval("zoo.get(0).check = function(a, t, list) { return a === zoo.get(1) && t === null && list.join('+') }; 1");
    auto checked = dukglue_pcall_method<std::string>(ctx, rex, "check", zoo.get(1), static_cast<const char*>(nullptr),
                                                     std::vector<std::string>{"a", "b"});
    EXPECT_TRUE(checked.ok) << checked.error;
    EXPECT_EQ(checked.value, "a+b");

    // The object's script object is made on first use.
    eval("Object.getPrototypeOf(zoo.get(0)).describe = function() { return 'dog ' + this.name }; 1");
    Dog fresh("fresh");
    auto described = dukglue_pcall_method<std::string>(ctx, &fresh, "describe");
    EXPECT_TRUE(described.ok) << described.error;
    EXPECT_EQ(described.value, "dog fresh");
    dukglue_invalidate_object(ctx, &fresh);

    auto nothing = dukglue_pcall_method(ctx, rex, "greet", "al", 1, false);  // result ignored
    EXPECT_TRUE(nothing.ok);

    struct Case {
        const char* setup;
        const char* method;
        const char* error;
    };
    const Case failures[] = {
        {"1", "missing", "TypeError: missing is not a function"},
        {"zoo.get(0).notCallable = 5", "notCallable", "TypeError: notCallable is not a function"},
        {"zoo.get(0).throws = function() { throw new Error('nope') }", "throws", "Error: nope"},
        {"zoo.get(0).native = function() { thrower.fail('native fail') }", "native", "Error: native fail"},
        {"zoo.get(0).number = function() { return 5 }", "number", "TypeError: the result must be a string"},
        {"zoo.get(0).none = function() {}", "none", "TypeError: the result must be a string, not undefined"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.method);
        eval(c.setup);
        auto r = dukglue_pcall_method<std::string>(ctx, rex, c.method);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
    }
    auto noObject = dukglue_pcall_method<int, Animal>(ctx, nullptr, "greet");
    EXPECT_FALSE(noObject.ok);
    EXPECT_EQ(noObject.error, "TypeError: cannot call greet of null");
    auto noHeap = dukglue_pcall_method(nullptr, rex, "greet");
    EXPECT_FALSE(noHeap.ok);
    EXPECT_EQ(CountedError::alive, 0);
    EXPECT_EQ(duk_get_top(ctx), 0);  // nothing left on the stack
    EXPECT_EQ(eval("zoo.get(0).name"), "rex");
}

// Heap memory in an arena of the test, so a heap that must never be
// destroyed after a fatal error does not leak.
struct Arena {
    std::unordered_set<void*> blocks;
    static void* alloc(void* udata, duk_size_t size) {
        void* p = std::malloc(size ? size : 1);
        if (p) static_cast<Arena*>(udata)->blocks.insert(p);
        return p;
    }
    static void* realloc(void* udata, void* ptr, duk_size_t size) {
        auto* arena = static_cast<Arena*>(udata);
        if (ptr) arena->blocks.erase(ptr);
        void* p = std::realloc(ptr, size ? size : 1);
        if (p) arena->blocks.insert(p);
        return p;
    }
    static void free(void* udata, void* ptr) {
        if (!ptr) return;
        static_cast<Arena*>(udata)->blocks.erase(ptr);
        std::free(ptr);
    }
    ~Arena() {
        for (void* p : blocks) std::free(p);
    }
};

TEST(DukglueFatal, FatalErrorsThrowInsteadOfAborting) {
    for (bool ownHandler : {true, false}) {
        SCOPED_TRACE(ownHandler ? "handler given at creation" : "configured default handler");
        {
            Arena arena;
            duk_context* heap = ownHandler
                                     ? dukglue_create_heap(Arena::alloc, Arena::realloc, Arena::free, &arena)
                                     : duk_create_heap(Arena::alloc, Arena::realloc, Arena::free, &arena, nullptr);
            ASSERT_NE(heap, nullptr);
            try {
                duk_fatal(heap, "explicit");
                ADD_FAILURE() << "duk_fatal returned";
            } catch (const std::runtime_error& e) {
                EXPECT_TRUE(dukglue_is_fatal_error(e));
                EXPECT_STREQ(e.what(), "explicit");
            }
            dukglue_mark_heap_failed(heap);
            dukglue_destroy_heap(heap);  // left alone; the arena frees it
        }
        {
            // An error with no protected call to catch it.
            Arena arena;
            duk_context* heap = ownHandler
                                     ? dukglue_create_heap(Arena::alloc, Arena::realloc, Arena::free, &arena)
                                     : duk_create_heap(Arena::alloc, Arena::realloc, Arena::free, &arena, nullptr);
            ASSERT_NE(heap, nullptr);
            duk_push_error_object(heap, DUK_ERR_ERROR, "nobody catches this");
            EXPECT_THROW(duk_throw(heap), std::runtime_error);
        }
    }
    std::runtime_error other("other");
    EXPECT_FALSE(dukglue_is_fatal_error(other));
}

TEST(DukglueFatal, FatalErrorInsideANativeCallMarksTheHeapFailed) {
#if PLUMROSE_TEST_ASAN
    // A failed heap is never torn down, so the binding's bookkeeping for it
    // stays allocated on purpose.
    __lsan::ScopedDisabler keepFailedHeapState;
#endif
    Arena arena;
    duk_context* heap = dukglue_create_heap(Arena::alloc, Arena::realloc, Arena::free, &arena);
    ASSERT_NE(heap, nullptr);
    Thrower thrower;
    Thrower::heap = heap;
    dukglue_register_method(heap, &Thrower::breakDown, "breakDown");
    dukglue_register_global(heap, &thrower, "thrower");
    EXPECT_EQ(evalIn(heap, "thrower.ok = function() { return 'fine' }; 1"), "1");
    EXPECT_TRUE(dukglue_pcall_method<std::string>(heap, &thrower, "ok").ok);

    // The fatal error passes every protected call of the interpreter (a
    // script's try/catch included) and reaches the native caller.
    EXPECT_EQ(evalIn(heap, "thrower.broken = function() { try { this.breakDown() } catch (e) {} "
                                     "return 'survived' }; 1"),
              "1");
    auto r = dukglue_pcall_method<std::string>(heap, &thrower, "broken");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "interpreter broke down");
    EXPECT_TRUE(dukglue_heap_failed(heap));

    // From then on the heap is refused.
    auto again = dukglue_pcall_method<std::string>(heap, &thrower, "ok");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.error, "the script heap is unusable after a fatal error");
    EXPECT_THROW(dukglue_register_method(heap, &Thrower::fail, "fail"), DukglueError);
    dukglue_invalidate_object(heap, &thrower);  // ignored
    dukglue_destroy_heap(heap);                 // left alone
    EXPECT_TRUE(dukglue_heap_failed(heap));
}

TEST(DukglueFatal, RegistrationReportsScriptErrors) {
    duk_context* heap = dukglue_create_heap();
    ASSERT_NE(heap, nullptr);
    // A global that scripts made read-only cannot be replaced.
    ASSERT_EQ(duk_peval_string(heap, "Object.defineProperty(this, 'zoo', { value: 1, writable: false })"), 0);
    duk_pop(heap);
    Zoo zoo;
    try {
        dukglue_register_global(heap, &zoo, "zoo");
        ADD_FAILURE() << "no error";
    } catch (const DukglueError& e) {
        EXPECT_NE(std::string(e.what()).find("TypeError"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(dukglue_heap_failed(heap));
    EXPECT_EQ(duk_get_top(heap), 0);
    dukglue_destroy_heap(heap);
}

}  // namespace
