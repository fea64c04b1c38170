#include <emscripten.h>

#include "host/web/run.h"
#include "show/startup.h"

// The browser host runs the show.
int main(int argc, char** argv) { return host::web::Main(argc, argv, &show::Program); }

// Asked by the page before its start gesture (host::web::CheckSettings).
extern "C" EMSCRIPTEN_KEEPALIVE int quorvane_check_settings() {
    return host::web::CheckSettings(&show::Program) ? 1 : 0;
}
