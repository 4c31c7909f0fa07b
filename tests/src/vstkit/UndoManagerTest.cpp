/*
 * Checks an undo history through a journal of strings: each Record writes a line when it is
 * undone, redone or deleted, so one comparison covers which records were touched, in what order,
 * and when the manager freed them. A counter hooked to the manager's changed event shows which
 * calls altered the history. The journal is shared by the tests and has to be cleared before each
 * one.
 */
#include "src/vstkit/UndoManager.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;

namespace {

std::vector<std::string> journal;

class Record : public UndoState {
public:
    explicit Record(std::string name) : _name(std::move(name)) {}
    ~Record() override { journal.push_back("delete " + _name); }
    void undo() override { journal.push_back("undo " + _name); }
    void redo() override { journal.push_back("redo " + _name); }

private:
    std::string _name;
};

struct ChangeCounter {
    int changes = 0;
    void onChange(const void*, const int& value) {
        EXPECT_EQ(0, value);
        ++changes;
    }
};

class UndoManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        journal.clear();
        history.changed += Poco::delegate(&counter, &ChangeCounter::onChange);
    }
    // The delegate points at counter, so it is taken off while both members still exist.
    void TearDown() override { history.changed -= Poco::delegate(&counter, &ChangeCounter::onChange); }
    UndoManager history;
    ChangeCounter counter;
};

}  // namespace

TEST_F(UndoManagerTest, StoringAfterAnUndoDropsWhatCouldHaveBeenRedone) {
    // The manager takes over the raw pointer and deletes the record itself.
    history.storeState(new Record("a"));
    history.storeState(new Record("b"));
    history.undo();
    history.storeState(new Record("c"));
    EXPECT_EQ((std::vector<std::string>{"undo b", "delete b"}), journal);
    EXPECT_EQ(2u, history.size());
    history.redo();  // nothing to redo
    EXPECT_EQ(2u, journal.size());
    // Three stores and one undo make four; the redo that found nothing raised no event.
    EXPECT_EQ(4, counter.changes);

    history.undo();
    history.undo();
    history.redo();
    EXPECT_EQ((std::vector<std::string>{"undo b", "delete b", "undo c", "undo a", "redo a"}), journal);
}

TEST_F(UndoManagerTest, TheEndsOfTheHistoryDoNothingAndRaiseNothing) {
    history.undo();
    history.redo();
    EXPECT_EQ(0, counter.changes);
    history.storeState(new Record("a"));
    history.undo();
    history.undo();
    EXPECT_EQ((std::vector<std::string>{"undo a"}), journal);
    EXPECT_EQ(2, counter.changes);
}

TEST(UndoManagerLifetime, DestroyingTheManagerDeletesEveryRecord) {
    journal.clear();
    {
        UndoManager history;
        history.storeState(new Record("a"));
        history.storeState(new Record("b"));
        history.undo();
    }
    // An undone record still belongs to the manager, so b is deleted along with a, oldest first.
    EXPECT_EQ((std::vector<std::string>{"undo b", "delete a", "delete b"}), journal);
}
