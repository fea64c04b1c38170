#include "host/contract.h"

#include <exception>

#include "pc/dos.h"
#include "pc/keyboard.h"

namespace host {

namespace {
void (*endRequest)(int code) = nullptr;
}

void SetClockReading(pc::NowHook now) { pc::SetNowHook(now); }

void Connect(const Hookup& hookup) {
    kit::SetAudioOutput(hookup.audio);
    pc::SetSleepHook(hookup.sleep);
    endRequest = hookup.endRequest;
    pc::SetPresenterAttached(hookup.framesTaken);
    pc::SetPublishHook(hookup.frame);
    pc::SetTextLeaveHook(hookup.textScreenLeft);
    kit::SetMixObserver(hookup.mixed);
}

void Disconnect() {
    pc::SetPresenterAttached(false);
    pc::SetPublishHook(nullptr);
    pc::SetTextLeaveHook(nullptr);
    kit::SetMixObserver(nullptr);
    pc::SetKeySourceOpen(false);
    endRequest = nullptr;
}

bool TakeFrame(std::unique_ptr<pc::VisibleFrame>& frame, uint64_t& serial) {
    return pc::TakePublishedFrame(frame, serial);
}

bool TakeFrame(pc::VisibleFrame& frame, uint64_t& serial) {
    return pc::TakePublishedFrame(frame, serial);
}

void WaitForFrame(uint64_t serial, int64_t timeoutNanos) {
    pc::WaitForPublishedFrame(serial, timeoutNanos);
}

void ReadFrameNow(pc::VisibleFrame& frame) { pc::ReadOutFrame(frame); }

void PressKey(const BiosKey& key) { DeliverKey(key, endRequest ? endRequest : Quit); }

void SetKeysCanCome(bool open) { pc::SetKeySourceOpen(open); }

void Quit(int code) { pc::RequestQuit(code); }

ProgramResult RunProgram(int (*program)()) {
    ProgramResult result;
    try {
        result.code = program();
    } catch (const pc::ProgramExit& e) {
        result.code = e.code;
        result.line = e.line;
    } catch (const std::exception& e) {
        result.code = 255;
        result.error = std::string("quorvane: internal error: ") + e.what();
    } catch (...) {
        result.code = 255;
        result.error = "quorvane: internal error";
    }
    return result;
}

}  // namespace host
