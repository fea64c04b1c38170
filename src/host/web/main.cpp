#include "host/web/run.h"
#include "show/startup.h"

// The browser host runs the show.
int main(int argc, char** argv) { return host::web::Main(argc, argv, &show::Program); }
