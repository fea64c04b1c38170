#include "host/run.h"
#include "show/startup.h"

// The native host runs the show.
int main(int argc, char** argv) {
    return host::Main(argc, argv, QUORVANE_DATA_DIR, &show::Program);
}
