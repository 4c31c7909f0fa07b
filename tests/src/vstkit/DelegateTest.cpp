/*
 * Checks the delegate that ties a receiver's method to a Poco event by calling notify directly,
 * with no event in between. Receiver counts its calls, raises the integer its argument points to
 * and returns a settable answer, so a forwarded call can be told from an answer the delegate gives
 * by itself. Equality ignores the disabled flag, while a clone carries it over.
 */
#include "src/vstkit/Delegate.h"

#include <gtest/gtest.h>

using namespace Corvane;

namespace {

struct Receiver {
    int calls = 0;
    bool answer = true;
    bool onCall(void*& argument) {
        ++calls;
        *static_cast<int*>(argument) += 1;
        return answer;
    }
    bool other(void*&) { return true; }
};

}  // namespace

TEST(DelegateTest, CallsTheMethodWithTheArgumentAndAnswersItsResult) {
    Receiver r;
    Delegate<Receiver, void*> d(&r, &Receiver::onCall);
    int value = 1;
    void* arg = &value;
    EXPECT_TRUE(d.notify(nullptr, arg));
    r.answer = false;
    EXPECT_FALSE(d.notify(nullptr, arg));
    EXPECT_EQ(2, r.calls);
    // Both calls reach the receiver whatever it answers, so 1 is raised twice to 3.
    EXPECT_EQ(3, value);
}

TEST(DelegateTest, ANullReceiverAnswersTrueAndADisabledOneFalseWithoutCalling) {
    Delegate<Receiver, void*> empty(nullptr, &Receiver::onCall);
    void* arg = nullptr;
    EXPECT_TRUE(empty.notify(nullptr, arg));
    Delegate<Receiver, void*> noMethod(nullptr, nullptr);
    EXPECT_TRUE(noMethod.notify(nullptr, arg));

    Receiver r;
    Delegate<Receiver, void*> d(&r, &Receiver::onCall);
    d.disable();
    // The false comes from the delegate itself, since r would have answered true.
    EXPECT_FALSE(d.notify(nullptr, arg));
    EXPECT_EQ(0, r.calls);
}

TEST(DelegateTest, EqualityIsReceiverAndMethodWhateverTheDisabledFlag) {
    Receiver a, b;
    Delegate<Receiver, void*> d1(&a, &Receiver::onCall);
    Delegate<Receiver, void*> d2(&a, &Receiver::onCall);
    d2.disable();
    EXPECT_TRUE(d1.equals(d2));
    EXPECT_TRUE(d2.equals(d1));
    EXPECT_FALSE(d1.equals(Delegate<Receiver, void*>(&b, &Receiver::onCall)));
    EXPECT_FALSE(d1.equals(Delegate<Receiver, void*>(&a, &Receiver::other)));

    std::unique_ptr<Poco::AbstractDelegate<void*>> clone(d2.clone());
    EXPECT_TRUE(clone->equals(d1));
    void* arg = nullptr;
    EXPECT_FALSE(clone->notify(nullptr, arg)) << "the clone keeps the disabled flag";
}
