/*
 * Checks which mirror pointers a notifier calls when it is cleared or destroyed, in what order,
 * and which remain registered. Mirrors append their names to one log shared through the fixture,
 * so a single string such as "M1 M2 M3" shows both the calls and their order, while the notifier's
 * own array shows what is left. A table of cases then lets a mirror remove, add or clear from
 * inside its own call, and runs each case through an explicit clear and through destruction. The
 * last tests cover a mirror that deletes the notifier's owner and one that throws.
 */
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mirror/KXMirrorPtr.h"
#include "mirror/NotifyPtr.h"
#include "support/KxTestEnv.h"

namespace {

// A mirror pointer that writes its name to a shared log when it is cleared and then runs an
// optional action (the re-entrant cases use the notifier from there).
class CLoggingMirror : public CKXMirrorPtr {
public:
    CLoggingMirror(std::string name, std::string& log) : m_name(std::move(name)), m_log(log) {}

    // The name is logged before the action runs, so a call is recorded even if the action throws.
    // The action comes last because it may destroy the notifier that is making this call.
    void ClearMirrorPtr() override {
        m_log += m_log.empty() ? m_name : " " + m_name;
        if (m_onClear) {
            m_onClear();
        }
    }

    std::string m_name;
    std::string& m_log;
    std::function<void()> m_onClear;
};

using Mirrors = std::vector<std::unique_ptr<CLoggingMirror>>;

// Four mirror pointers M1..M4 and a notifier; M1..M3 are registered in SetUp, M4 is not.
class MirrorPointerTest : public KxTestEnv {
protected:
    void SetUp() override {
        KxTestEnv::SetUp();
        for (int number = 1; number <= 4; ++number) {
            m_mirrors.push_back(
                std::make_unique<CLoggingMirror>("M" + std::to_string(number), m_log));
        }
        m_notifier = std::make_unique<CNotifyPtr>();
        for (int number = 1; number <= 3; ++number) {
            ASSERT_TRUE(m_notifier->AddNotifyPtr(&M(number)));
        }
    }

    // Numbers start at 1, so M(1) is element 0. The mirrors live on the heap, so their addresses
    // stay valid when the vector grows.
    CLoggingMirror& M(int number) { return *m_mirrors[static_cast<size_t>(number - 1)]; }

    // The names of the registered mirror pointers, in list order.
    std::string Registered() const {
        std::string names;
        for (int index = 0; index < m_notifier->m_arrMirrorPtr.GetSize(); ++index) {
            // The downcast holds because these tests register nothing but CLoggingMirror objects.
            const auto* mirror =
                static_cast<const CLoggingMirror*>(m_notifier->m_arrMirrorPtr[index]);
            names += names.empty() ? mirror->m_name : " " + mirror->m_name;
        }
        return names;
    }

    // Declared before the mirrors and the notifier so that it outlives both: the notifier's
    // destructor still makes mirrors write here.
    std::string m_log;
    Mirrors m_mirrors;                       // M1..M4
    std::unique_ptr<CNotifyPtr> m_notifier;  // declared last: destroyed before the mirrors
};

TEST_F(MirrorPointerTest, DestructionClearsEveryMirrorOnceInRegistrationOrder) {
    m_notifier.reset();
    EXPECT_EQ(m_log, "M1 M2 M3");
}

TEST_F(MirrorPointerTest, EveryMirrorStaysListedWhileTheOthersAreCalled) {
    // Collects the list size seen during each call. "333" means no entry left the list until the
    // last mirror had been called.
    std::string sizes;
    for (int number = 1; number <= 3; ++number) {
        M(number).m_onClear = [&] {
            sizes += std::to_string(m_notifier->m_arrMirrorPtr.GetSize());
        };
    }
    m_notifier->DoClearMirrorPtr();
    EXPECT_EQ(sizes, "333");
    EXPECT_EQ(Registered(), "");
}

TEST_F(MirrorPointerTest, RemovedMirrorIsNotCalledAndCannotBeRemovedTwice) {
    EXPECT_TRUE(m_notifier->RemoveNotifyPtr(&M(2)));
    // Three refusals follow: a mirror already removed, one never registered, and null.
    EXPECT_FALSE(m_notifier->RemoveNotifyPtr(&M(2)));
    EXPECT_FALSE(m_notifier->RemoveNotifyPtr(&M(4)));
    EXPECT_FALSE(m_notifier->RemoveNotifyPtr(nullptr));
    EXPECT_EQ(Registered(), "M1 M3");
    EXPECT_EQ(m_log, "");  // removal calls nobody
    m_notifier.reset();
    EXPECT_EQ(m_log, "M1 M3");
}

TEST_F(MirrorPointerTest, SecondRegistrationAndNullAreRefused) {
    EXPECT_FALSE(m_notifier->AddNotifyPtr(&M(1)));
    EXPECT_FALSE(m_notifier->AddNotifyPtr(nullptr));
    EXPECT_EQ(Registered(), "M1 M2 M3");
    m_notifier.reset();
    EXPECT_EQ(m_log, "M1 M2 M3");
}

TEST_F(MirrorPointerTest, ExplicitClearEmptiesTheNotifierAndAllowsNewRegistrations) {
    m_notifier->DoClearMirrorPtr();
    EXPECT_EQ(m_log, "M1 M2 M3");
    EXPECT_EQ(Registered(), "");
    EXPECT_FALSE(m_notifier->RemoveNotifyPtr(&M(1)));

    m_notifier->DoClearMirrorPtr();  // a second clear calls nobody
    EXPECT_EQ(m_log, "M1 M2 M3");

    // Registered in the opposite order to SetUp, so the expected "M3 M1" shows that calls follow
    // the new registration order.
    EXPECT_TRUE(m_notifier->AddNotifyPtr(&M(3)));
    EXPECT_TRUE(m_notifier->AddNotifyPtr(&M(1)));
    m_log.clear();
    m_notifier.reset();
    EXPECT_EQ(m_log, "M3 M1");
}

TEST_F(MirrorPointerTest, CopiesAreNotRegisteredAndAssignmentKeepsRegistrations) {
    // The copy shares the log and gets its own name, so it would show up there if copying had
    // registered it.
    CLoggingMirror copy(M(1));
    copy.m_name = "copy";
    // The cast assigns the base part only. CLoggingMirror has a reference member and so no usable
    // assignment of its own, and the names must stay as they are for the log.
    static_cast<CKXMirrorPtr&>(M(2)) = M(4);  // M2 stays registered, M4 unregistered
    static_cast<CKXMirrorPtr&>(M(4)) = M(3);
    m_notifier.reset();
    EXPECT_EQ(m_log, "M1 M2 M3");
}

using ReentrantAction = std::function<void(CNotifyPtr&, Mirrors&)>;

// A mirror pointer's ClearMirrorPtr that uses the notifier calling it, the first time it is
// called. "calls" is what the explicit clear calls, "left" what stays registered after it; the
// destructor calls both.
struct ReentrantCase {
    const char* name;
    // Number of the mirror, 1 to 3, whose call runs the action.
    int actor;
    ReentrantAction action;
    const char* calls;
    const char* left;
};

void PrintTo(const ReentrantCase& reentrantCase, std::ostream* out) {
    *out << reentrantCase.name;
}

class MirrorPointerReentrantTest : public MirrorPointerTest,
                                   public ::testing::WithParamInterface<ReentrantCase> {
protected:
    void SetUp() override {
        MirrorPointerTest::SetUp();
        // Taken as a reference up front because reset() nulls m_notifier before it deletes the
        // object, so the action could not reach the notifier through the member during
        // destruction.
        CNotifyPtr& notifier = *m_notifier;
        M(GetParam().actor).m_onClear = [this, &notifier, done = false]() mutable {
            if (!done) {
                // Set before the action runs, so a nested clear cannot start it again. The flag
                // lives in the stored lambda and also holds for a later call, such as M2's second
                // one in RemovesAndAddsItself.
                done = true;
                GetParam().action(notifier, m_mirrors);
            }
        };
    }
};

CKXMirrorPtr* Nth(Mirrors& mirrors, int number) {
    return mirrors[static_cast<size_t>(number - 1)].get();
}

// The removal must succeed even for a mirror already called in the running clear, since that one
// is still listed.
ReentrantAction Remove(int number) {
    return [number](CNotifyPtr& notifier, Mirrors& mirrors) {
        EXPECT_TRUE(notifier.RemoveNotifyPtr(Nth(mirrors, number)));
    };
}

// The second parameter is the expected result: false where the mirror is still listed, as for M1
// when M3 adds it.
ReentrantAction Add(int number, bool added = true) {
    return [number, added](CNotifyPtr& notifier, Mirrors& mirrors) {
        EXPECT_EQ(notifier.AddNotifyPtr(Nth(mirrors, number)), added);
    };
}

ReentrantAction Clear() {
    return [](CNotifyPtr& notifier, Mirrors&) { notifier.DoClearMirrorPtr(); };
}

template <class... Actions>
ReentrantAction Then(Actions... actions) {
    // The comma fold runs the actions from left to right, so Then(Remove(3), Add(3)) removes
    // first. They are captured by copy because the result outlives this call.
    return [=](CNotifyPtr& notifier, Mirrors& mirrors) { (actions(notifier, mirrors), ...); };
}

// A mirror added during a clear waits for the next one, even if it was listed before. In
// RemovesAndAddsALaterMirror, M1 takes M3 out and puts it back: the clear logs "M1 M2" and leaves
// M3 registered.
const ReentrantCase kReentrantCases[] = {
    {"RemovesItself", 2, Remove(2), "M1 M2 M3", ""},
    {"RemovesALaterMirror", 1, Remove(3), "M1 M2", ""},
    {"RemovesAnEarlierMirror", 3, Remove(1), "M1 M2 M3", ""},
    {"RemovesItselfAndTheNext", 1, Then(Remove(1), Remove(2)), "M1 M3", ""},
    {"AddsANewMirror", 1, Add(4), "M1 M2 M3", "M4"},
    {"RemovesAndAddsItself", 2, Then(Remove(2), Add(2)), "M1 M2 M3", "M2"},
    {"RemovesAndAddsALaterMirror", 1, Then(Remove(3), Add(3)), "M1 M2", "M3"},
    {"AddsAndRemovesANewMirror", 1, Then(Add(4), Remove(4)), "M1 M2 M3", ""},
    {"AddsAnAlreadyCalledMirror", 3, Add(1, false), "M1 M2 M3", ""},
    {"ClearsFromTheFirst", 1, Clear(), "M1 M2 M3", ""},
    {"ClearsFromTheLast", 3, Clear(), "M1 M2 M3", ""},
    {"AddsThenClears", 2, Then(Add(4), Clear()), "M1 M2 M3", "M4"},
    {"RemovesALaterMirrorThenClears", 1, Then(Remove(3), Clear()), "M1 M2", ""},
};

TEST_P(MirrorPointerReentrantTest, ExplicitClearCallsEachMirrorOfTheClearOnce) {
    m_notifier->DoClearMirrorPtr();
    EXPECT_EQ(m_log, GetParam().calls);
    EXPECT_EQ(Registered(), GetParam().left);
}

TEST_P(MirrorPointerReentrantTest, DestructionAlsoClearsMirrorsAddedMeanwhile) {
    const std::string left = GetParam().left;
    m_notifier.reset();
    // AddsANewMirror expects "M1 M2 M3 M4" here, and RemovesAndAddsItself "M1 M2 M3 M2". The
    // parentheses make a std::string first, as two plain character pointers cannot be added.
    EXPECT_EQ(m_log, left.empty() ? GetParam().calls : GetParam().calls + (" " + left));
}

// The case names become part of the test names, so each must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(ClearMirrorPtrUsesTheNotifier, MirrorPointerReentrantTest,
                         ::testing::ValuesIn(kReentrantCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An object that embeds a notifier, as the users of the notifier do.
struct COwner {
    CNotifyPtr m_notify;
};

TEST_F(MirrorPointerTest, MirrorMayDestroyTheOwnerDuringItsExplicitClear) {
    // The fixture's notifier goes first, as it still lists M1 to M3; its calls are then wiped from
    // the log.
    m_notifier.reset();
    m_log.clear();
    auto* owner = new COwner;
    for (int number = 1; number <= 3; ++number) {
        ASSERT_TRUE(owner->m_notify.AddNotifyPtr(&M(number)));
    }
    // M2 frees the owner, and with it the notifier whose clear is running. M3 must still be called
    // once, and the test must not touch owner afterwards.
    M(2).m_onClear = [&] { delete owner; };
    owner->m_notify.DoClearMirrorPtr();
    EXPECT_EQ(m_log, "M1 M2 M3");
}

TEST_F(MirrorPointerTest, ThrowingMirrorLeavesTheUncalledOnesRegistered) {
    M(2).m_onClear = [] { throw 42; };
    EXPECT_THROW(m_notifier->DoClearMirrorPtr(), int);
    EXPECT_EQ(m_log, "M1 M2");
    // M2 counts as called although it threw, so only M3 remains.
    EXPECT_EQ(Registered(), "M3");
    M(2).m_onClear = nullptr;
    m_notifier->DoClearMirrorPtr();
    // The log was not emptied in between, so this shows that the second clear called M3 alone.
    EXPECT_EQ(m_log, "M1 M2 M3");
    EXPECT_EQ(Registered(), "");
}

}  // namespace
