#include "pc/frame.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "pc/clock.h"

namespace pc {

namespace {
std::mutex publishMutex;
std::condition_variable publishSignal;
// Made when the first frame is published: 128 KB each, and a run that shows nothing (a version
// asked for, the show with no display) never touches their pages.
std::unique_ptr<VisibleFrame> published;  // guarded
std::unique_ptr<VisibleFrame> scratch;    // program thread
uint64_t publishedSerial = 0;             // guarded
PublishHook publishHook = nullptr;
bool presenterAttached = false;
std::atomic<FrameKind> publishedKind{FrameKind::Text};
}  // namespace

// Writes only the fields that belong to the resulting kind; the rest keep what an earlier use of
// the buffer left there, so check kind before reading them. The frame number is the caller's to
// set.
void ReadOutFrame(VisibleFrame& frame) {
    frame.machineTime = MachineTime();
    if (vga.mode == VideoMode::Text) {
        frame.kind = FrameKind::Text;
        frame.text = {textScreen.cells, textScreen.cursorColumn, textScreen.cursorRow,
                      textScreen.cursorVisible};
        return;
    }
    if (DisplayBlanked()) {
        frame.kind = FrameKind::Blank;
        return;
    }
    frame.kind = FrameKind::Graphics;
    const int lines = ShownMemoryLines();
    frame.lineRepeat = int(ShownLines) / lines;
    const size_t bytes = size_t(lines) * 80;
    const size_t start = DisplayStart();
    // The CRTC counts addresses in 16 bits: the shown area wraps at the end of each plane.
    const size_t first = std::min(bytes, PlaneBytes - start);
    for (size_t p = 0; p < 4; ++p) {
        std::memcpy(frame.planes[p].data(), vga.planes[p].data() + start, first);
        // The rest comes from the start of the plane: 16,000 bytes from offset 60,000 of a
        // 65,536-byte plane are copied as 5,536 and then 10,464.
        if (first < bytes)
            std::memcpy(frame.planes[p].data() + first, vga.planes[p].data(), bytes - first);
    }
    frame.dac = vga.dac;
}

uint32_t ScreenPixelRgb(const VisibleFrame& frame, int x, int y) {
    if (frame.kind != FrameKind::Graphics) return 0;
    return DacEntryRgb(frame.dac, frame.PixelIndex(x, y));
}

void PublishFrame(int64_t frameNumber) {
    if (!presenterAttached && !publishHook) return;
    if (!scratch) scratch = std::make_unique<VisibleFrame>();
    ReadOutFrame(*scratch);
    scratch->frameNumber = frameNumber;
    const VisibleFrame* fresh = nullptr;
    {
        std::lock_guard lock(publishMutex);
        std::swap(published, scratch);
        ++publishedSerial;
        publishedKind.store(published->kind, std::memory_order_relaxed);
        // A presenter may take this buffer as soon as the lock is let go; it only reads it, and
        // the publisher writes into nothing but `scratch`.
        fresh = published.get();
    }
    publishSignal.notify_all();
    if (publishHook) publishHook(*fresh);
}

bool TakePublishedFrame(VisibleFrame& out, uint64_t& serial) {
    std::lock_guard lock(publishMutex);
    if (publishedSerial == serial || !published) return false;
    out = *published;
    serial = publishedSerial;
    return true;
}

bool TakePublishedFrame(std::unique_ptr<VisibleFrame>& frame, uint64_t& serial) {
    std::lock_guard lock(publishMutex);
    if (publishedSerial == serial || !published) return false;
    std::swap(frame, published);
    serial = publishedSerial;
    return true;
}

void WaitForPublishedFrame(uint64_t serial, int64_t timeoutNanos) {
    std::unique_lock lock(publishMutex);
    // The predicate ends the wait at once if a newer frame came before the call, and ignores
    // spurious wake-ups.
    publishSignal.wait_for(lock, std::chrono::nanoseconds(timeoutNanos),
                           [&] { return publishedSerial != serial; });
}

void SetPublishHook(PublishHook hook) { publishHook = hook; }

FrameKind PublishedKind() { return publishedKind.load(std::memory_order_relaxed); }

void SetPresenterAttached(bool attached) { presenterAttached = attached; }

}  // namespace pc
