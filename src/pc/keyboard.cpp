#include "pc/keyboard.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "pc/clock.h"

namespace pc {

namespace {

struct Key {
    uint8_t ascii, scan;
};
struct Scheduled {
    int64_t when;
    Key key;
};

std::mutex keyMutex;
std::deque<Key> buffer;           // the BIOS buffer (guarded by keyMutex)
std::vector<Scheduled> schedule;  // sorted by time, program thread only
bool sourceOpen = false;          // guarded by keyMutex
int pendingScan = -1;             // the second byte of an extended key, console library

bool TakeKey(Key& key) {
    std::lock_guard lock(keyMutex);
    if (buffer.empty()) return false;
    key = buffer.front();
    buffer.pop_front();
    return true;
}

bool BufferEmpty() {
    std::lock_guard lock(keyMutex);
    return buffer.empty();
}

}  // namespace

// A BIOS buffer holds 15 keys; more are dropped.
constexpr size_t KeyBufferSize = 15;

void PushKey(uint8_t ascii, uint8_t scan) {
    std::lock_guard lock(keyMutex);
    if (buffer.size() < KeyBufferSize) buffer.push_back(Key{ascii, scan});
}

void ScheduleKey(int64_t when, uint8_t ascii, uint8_t scan) {
    const auto at = std::upper_bound(schedule.begin(), schedule.end(), when,
                                     [](int64_t t, const Scheduled& s) { return t < s.when; });
    schedule.insert(at, Scheduled{when, Key{ascii, scan}});
}

void DeliverScheduledKeys(int64_t now) {
    while (!schedule.empty() && schedule.front().when <= now) {
        PushKey(schedule.front().key.ascii, schedule.front().key.scan);
        schedule.erase(schedule.begin());
    }
}

int64_t NextScheduledKey() { return schedule.empty() ? -1 : schedule.front().when; }

void SetKeySourceOpen(bool open) {
    std::lock_guard lock(keyMutex);
    sourceOpen = open;
}

bool KeysCanCome() {
    std::lock_guard lock(keyMutex);
    return sourceOpen || !schedule.empty() || !buffer.empty() || pendingScan >= 0;
}

bool KeyPressed() {
    Poll();
    return pendingScan >= 0 || !BufferEmpty();
}

uint8_t ReadKey() {
    if (pendingScan >= 0) {
        const auto scan = uint8_t(pendingScan);
        pendingScan = -1;
        return scan;
    }
    Key key{};
    while (!TakeKey(key)) {
        bool open;
        {
            std::lock_guard lock(keyMutex);
            open = sourceOpen;
        }
        if (!schedule.empty()) {
            WaitUntil(schedule.front().when);
        } else if (open) {
            // Keys come from the host, at a person's pace: look again a little later. The
            // virtual clock moves on by as much, and the host gets the time to deliver.
            if (GetClockKind() == ClockKind::Virtual) SleepFor(std::chrono::milliseconds(5));
            WaitUntil(MachineTime() + 5 * NanosPerMilli);
        } else {
            // Nothing can ever arrive: a waiting read gets Esc rather than hanging.
            key = Key{27, ScanEsc};
            break;
        }
    }
    if (key.ascii == 0) pendingScan = key.scan;
    return key.ascii;
}

uint8_t DirectConsoleInput() { return ReadKey(); }

void ResetKeyboard() {
    std::lock_guard lock(keyMutex);
    buffer.clear();
    schedule.clear();
    sourceOpen = false;
    pendingScan = -1;
}

}  // namespace pc
