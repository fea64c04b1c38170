#include "host/presenter.h"
#include "host/contract.h"
#include "host/session.h"

// Without a window or terminal: nothing is shown but the console's lines, no key can come, and
// the main thread only answers signals until the program ends.
namespace host {

namespace {

bool Open(const Settings&, std::string&) {
    SetKeysCanCome(false);
    return true;
}

void Present() {
    while (!session::ProgramEnded()) {
        session::WaitForWake(std::chrono::milliseconds(200));
        session::ServiceRequests();
    }
}

void Close() {}

constexpr Presenter Plain{
    .name = "plain output",
    .instead = "plain output",
    .Open = Open,
    .Present = Present,
    .Close = Close,
};

}  // namespace

const Presenter& PlainPresenter() { return Plain; }

}  // namespace host
