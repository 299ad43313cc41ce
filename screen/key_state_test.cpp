/*
 * Drives KeyState and the shortcut against a recording sink that can refuse events by key or by
 * position. The sink lists only accepted events, so each test compares that list with the marks
 * left in KeyState. Most tests first press keys, then clear the list to look at one operation
 * alone.
 */
#include "screen/key_state.h"

#include <gtest/gtest.h>

#include "screen/control_dispatch_testing.h"

namespace qor {
namespace {

using testing::RecordingKeySink;
using testing::SentKey;

constexpr int kShift = 0x10;
constexpr std::uint32_t kUp = kKeyFlagUp;

TEST(KeyState, RefusedKeyDownIsNotMarked) {
    RecordingKeySink sink;
    KeyState keys(sink);
    sink.refuse_vk = {0x41};
    keys.inject(0x41, 0x1E, false, false);
    EXPECT_FALSE(keys.is_pressed(0x41));
    sink.refuse_vk.clear();
    keys.inject(0x41, 0x1E, false, false);
    EXPECT_TRUE(keys.is_pressed(0x41));
    // A refused key-up leaves the key marked, so release_all still lifts it.
    sink.refuse_vk = {0x41};
    keys.inject(0x41, 0x1E, false, true);
    EXPECT_TRUE(keys.is_pressed(0x41));
}

TEST(KeyState, ReleaseAllLiftsEveryMarkedKeyOnceAscending) {
    RecordingKeySink sink;
    KeyState keys(sink);
    keys.release_all();
    EXPECT_TRUE(sink.sent.empty()) << "nothing pressed, nothing sent";

    keys.inject(0xA3, 0x1D, true, false);  // right Ctrl
    keys.inject(kShift, 0x2A, false, false);
    keys.inject(0x15, 0, true, false);  // Hangul: the flag is remembered but never sent
    sink.sent.clear();
    // Shift, 0x10, comes first in ascending order; its refusal must not stop the release of 0x15
    // and 0xA3.
    sink.refuse_vk = {kShift};
    keys.release_all();
    EXPECT_EQ(sink.sent, (std::vector<SentKey>{{0x15, 0, kUp}, {0xA3, 0, kUp | kKeyFlagExtended}}));
    EXPECT_FALSE(keys.is_pressed(kShift)) << "unmarked even though the key-up was refused";
    sink.sent.clear();
    keys.release_all();
    EXPECT_TRUE(sink.sent.empty());
}

TEST(KeyShortcut, LiftsHeldKeysPressesTheComboAndRestoresCtrl) {
    RecordingKeySink sink;
    KeyState keys(sink);
    keys.inject(kShift, 0x2A, false, false);
    keys.inject(kVkControl, 0x1D, false, false);
    sink.sent.clear();
    EXPECT_TRUE(inject_key_shortcut(keys, kVkC, [] { return true; }));
    // Both held keys are lifted, then come the four events of the combination, and the last entry
    // presses the operator's Ctrl again.
    EXPECT_EQ(sink.sent, (std::vector<SentKey>{{kShift, 0, kUp},
                                               {kVkControl, 0, kUp},
                                               {kVkControl, 0, 0},
                                               {kVkC, 0, 0},
                                               {kVkC, 0, kUp},
                                               {kVkControl, 0, kUp},
                                               {kVkControl, 0, 0}}));
    EXPECT_TRUE(keys.is_pressed(kVkControl));
    EXPECT_FALSE(keys.is_pressed(kShift)) << "Shift stays released";
    EXPECT_FALSE(keys.is_pressed(kVkC));
}

TEST(KeyShortcut, OnlyCopyAndPaste) {
    RecordingKeySink sink;
    KeyState keys(sink);
    EXPECT_FALSE(inject_key_shortcut(keys, 'X', [] { return true; }));
    EXPECT_TRUE(sink.sent.empty());
    EXPECT_TRUE(inject_key_shortcut(keys, kVkV, [] { return true; }));
    EXPECT_EQ(sink.sent.size(), 4u);
}

TEST(KeyShortcut, AFailureNeverLeavesCtrlDown) {
    // The event number that fails, and what must have been sent.
    struct Case {
        const char* name;
        // Counted from 0 over the events offered to the sink: 0 is Ctrl down, 1 is C down, 2 is C
        // up. The refused event is absent from `sent`, but the Ctrl key-up that follows it is
        // there.
        std::size_t refuse;
        std::vector<SentKey> sent;
    } cases[] = {
        {"Ctrl down refused", 0, {}},
        {"C down refused", 1, {{kVkControl, 0, 0}, {kVkControl, 0, kUp}}},
        {"C up refused", 2, {{kVkControl, 0, 0}, {kVkC, 0, 0}, {kVkControl, 0, kUp}}},
    };
    for (const Case& c : cases) {
        RecordingKeySink sink;
        KeyState keys(sink);
        sink.refuse_at = {c.refuse};
        EXPECT_FALSE(inject_key_shortcut(keys, kVkC, [] { return true; })) << c.name;
        EXPECT_EQ(sink.sent, c.sent) << c.name;
        EXPECT_FALSE(keys.is_pressed(kVkControl)) << c.name;
    }
}

TEST(KeyShortcut, TheInputCheckRunsBeforeEveryStep) {
    // A picture change after n checks: the sequence stops there, and Ctrl is
    // let go only through a checked key-up.
    for (int allowed = 0; allowed < 8; ++allowed) {
        // With Shift held, a full run makes six checks: before Shift up, Ctrl down, V down, V up
        // and Ctrl up, and once at the end. Hence success starts at allowed = 6. With allowed = 2,
        // Shift up and Ctrl down are sent; the third check fails, and so does the one guarding the
        // Ctrl key-up, so two events remain.
        RecordingKeySink sink;
        KeyState keys(sink);
        keys.inject(kShift, 0, false, false);
        sink.sent.clear();
        int checks = 0;
        const bool ok = inject_key_shortcut(keys, kVkV, [&] { return checks++ < allowed; });
        EXPECT_EQ(ok, allowed >= 6) << allowed;
        EXPECT_LE(sink.sent.size(), static_cast<std::size_t>(allowed)) << allowed;
    }
}

}  // namespace
}  // namespace qor
